#pragma once
// The app as a program: `flowlens run` (a desktop window when a display is there, headless
// otherwise, optionally driven by a script) and `flowlens demo` (the scripted tour against
// sample datasets served on 127.0.0.1).
#include "app/AppOptions.h"

#include <string>

namespace CLI {
class App;
}

namespace flowlens {

struct DemoOptions {
    std::string output = "demo-output";
    std::string size = "540x960";
    bool printScript = false;
    std::string tracking = "oracle"; // as AppOptions::tracking
    // Serve this web build beside the datasets (at /web/) until the standard input closes,
    // instead of running the tour.
    std::string web;
};

void addRunOptions(CLI::App& command, AppOptions& options);
void addDemoOptions(CLI::App& command, DemoOptions& options);

int runApp(const AppOptions& options);
int runDemo(const DemoOptions& options);

// The demo's tour, a script of the kind `flowlens run --script` takes.
const char* demoTourScript();

} // namespace flowlens
