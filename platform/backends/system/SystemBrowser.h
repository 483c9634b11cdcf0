#pragma once
// Opens web addresses with a launcher program, by default xdg-open.
//
// The launcher is a setting: the program (a path, or a name looked up in PATH) and any fixed
// arguments, to which the address is added as the last argument. It is started with
// posix_spawnp and an argument vector (no shell), with standard input from /dev/null and in its
// own process group; a detached thread reaps it, so open() returns at once and no zombie stays.
//
// Thread: any thread.
#include "platform/services/Browser.h"

#include <string>
#include <vector>

namespace flowlens {

class SystemBrowser final : public Browser {
public:
    explicit SystemBrowser(std::vector<std::string> launcher = {"xdg-open"})
        : m_launcher(std::move(launcher)) {}

    BrowserResult open(std::string_view url) override;

private:
    std::vector<std::string> m_launcher;
};

} // namespace flowlens
