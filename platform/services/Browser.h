#pragma once
// Opening a web address in the system's browser.
//
// Only web addresses are ever handed on: the scheme is http:// or https:// (in any letter case),
// a host follows, and the address holds no space or control character. Anything else is refused
// with a text for the log, such as "Refused to open a non-web address: file:///etc/passwd".
// The address is passed to the launcher as one argument, never through a shell.
//
// Thread: any thread. open() does not wait for the browser. Failure: the result's text (refusal,
// or a launcher that could not be started); the caller logs it.
#include <string>
#include <string_view>

namespace flowlens {

struct BrowserResult {
    std::string error;
    bool ok() const { return error.empty(); }
};

class Browser {
public:
    virtual ~Browser() = default;
    virtual BrowserResult open(std::string_view url) = 0;
};

// The refusal text for an address that must not be opened, or an empty text for a web address.
// Every Browser backend checks addresses with this before it launches anything.
std::string refusalForAddress(std::string_view url);

} // namespace flowlens
