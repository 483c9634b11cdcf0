/*
 * Opens an address in a new tab once the shared check accepts it; a refusal or a failed opening
 * comes back as the result's text.
 */
#include "platform/backends/web/WebBrowser.h"

#include "platform/backends/web/WebJs.h"

#include <string>

namespace flowlens::web {

BrowserResult WebBrowser::open(std::string_view url) {
    std::string refusal = refusalForAddress(url);
    if (!refusal.empty()) {
        return {refusal};
    }
    const std::string address(url);
    if (!webJs().openTab(address.c_str())) {
        return {"The browser did not open a tab for " + address};
    }
    return {};
}

} // namespace flowlens::web
