#pragma once
// `flowlens serve DIR`: a folder of datasets served on 127.0.0.1 as a dataset directory, with
// the index page the demo's server writes (Apache's fancy layout), until Ctrl+C. It prints the
// address to give `flowlens run --datasets`. With `--web BUILD` it also serves the web build
// under "/web/" (as `flowlens demo --web` does) and prints the page's address.
// What it answers and refuses: docs/serve.md.
#include <string>

namespace CLI {
class App;
}

namespace flowlens {

struct ServeOptions {
    std::string folder;              // the datasets: <name>.glb and <name>.json side by side
    int port = 0;                    // 0: any free port
    std::string path = "/3d-tests/"; // where the directory appears on the server
    std::string web;                 // a web build to serve under "/web/", or ""
};

void addServeOptions(CLI::App& command, ServeOptions& options);

// Serves until SIGINT or SIGTERM; 0 then, 1 when the server cannot start.
int runServe(const ServeOptions& options);

} // namespace flowlens
