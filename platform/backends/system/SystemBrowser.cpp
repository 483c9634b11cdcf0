#include "platform/backends/system/SystemBrowser.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace flowlens {

namespace {

// posix_spawn's attribute and file-action objects, released on every path out.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    bool haveAttributes = false;
    bool haveActions = false;
    ~SpawnSetup() {
        if (haveAttributes) {
            posix_spawnattr_destroy(&attributes);
        }
        if (haveActions) {
            posix_spawn_file_actions_destroy(&actions);
        }
    }
};

} // namespace

BrowserResult SystemBrowser::open(std::string_view url) {
    if (std::string refusal = refusalForAddress(url); !refusal.empty()) {
        return {std::move(refusal)};
    }
    if (m_launcher.empty() || m_launcher.front().empty()) {
        return {"No browser launcher is set"};
    }

    std::string address(url);
    std::vector<char*> argv;
    for (std::string& argument : m_launcher) {
        argv.push_back(argument.data());
    }
    argv.push_back(address.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    setup.haveAttributes = posix_spawnattr_init(&setup.attributes) == 0;
    setup.haveActions = posix_spawn_file_actions_init(&setup.actions) == 0;
    if (!setup.haveAttributes || !setup.haveActions) {
        return {"Could not prepare the browser launcher: out of memory"};
    }
    // The launcher starts with default signal handling and an empty mask whatever the app set,
    // in its own process group, so that a terminal's Ctrl-C for the app does not reach it.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (rc != 0) {
        return {"Could not start the browser launcher " + m_launcher.front() + ": " +
                std::generic_category().message(rc)};
    }
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the launcher stays a zombie until the app exits; the address was
        // still handed on, so this is no failure of open().
    }
    return {};
}

} // namespace flowlens
