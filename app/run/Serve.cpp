/*
 * Lets the command line fill a ServeOptions, then runs a dataset server from it while the calling
 * thread waits for a stop signal. addServeOptions binds the options by reference, so the struct
 * must outlive the parsing, and refuses bad values at that point. runServe relies on its order:
 * block the signals, start the server, print the addresses, wait, stop.
 */
#include "app/run/Serve.h"

#include "app/run/DatasetDirectoryServer.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include <pthread.h>

namespace flowlens {

void addServeOptions(CLI::App& command, ServeOptions& o) {
    command.add_option("folder", o.folder, "The folder of datasets (bundles and descriptions)")
        ->required()
        ->check(CLI::ExistingDirectory);
    command.add_option("--port", o.port, "The port on 127.0.0.1 (default: any free one)")
        ->check(CLI::Range(0, 65535));
    command.add_option("--path", o.path, "The directory's path on the server")
        ->check([](const std::string& path) {
            // An empty string accepts the value. The size test comes first: it keeps front() and
            // back() off an empty path and refuses a lone "/", which would pass the two other
            // tests.
            if (path.size() < 2 || path.front() != '/' || path.back() != '/') {
                return std::string("the path starts and ends with \"/\", such as /3d-tests/");
            }
            // The web build has the path "/web/" of its own.
            return path.rfind("/web/", 0) == 0 ? std::string("the path /web/ is the web build's")
                                               : std::string();
        });
    command
        .add_option("--web", o.web, "Also serve this web build (scripts/build-web.sh) under /web/")
        ->check(CLI::ExistingDirectory);
}

int runServe(const ServeOptions& o) {
    // The signals are taken by sigwait below, not by a handler: block them before the server's
    // threads start, so that they inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DatasetDirectoryServer server(std::filesystem::path(o.folder), o.path);
    if (!o.web.empty()) {
        server.serveWebBuild(o.web);
    }
    // The addresses are printed after this succeeds: with port 0 the port is not known earlier.
    if (const Status started = server.start(o.port); !started) {
        std::fprintf(stderr, "flowlens serve: %s\n", started.error().c_str());
        return 1;
    }
    std::printf("serving %s at %s (Ctrl+C stops)\n", o.folder.c_str(),
                server.directoryURL().c_str());
    std::printf("look at them with: flowlens run --datasets %s\n", server.directoryURL().c_str());
    if (!o.web.empty()) {
        std::printf("the web build at http://127.0.0.1:%d/web/index.html?datasets=%s\n",
                    server.port(), server.directoryURL().c_str());
    }
    // Into a pipe or a file stdout is buffered, and the addresses would stay unseen during the
    // wait.
    std::fflush(stdout);

    int signal = 0;
    // A signal that came after the blocking is still pending and is taken here at once.
    sigwait(&stopSignals, &signal);
    server.stop();
    std::printf("stopped\n");
    return 0;
}

} // namespace flowlens
