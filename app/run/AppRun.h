#pragma once
// The app as a program: `flowlens run` (a desktop window when a display is there, headless
// otherwise, optionally driven by a script) and `flowlens demo` (the scripted tour against
// sample datasets served on 127.0.0.1).
#include <string>

namespace CLI {
class App;
}

namespace flowlens {

struct RunOptions {
    std::string script;      // a script file to run (headless unless a window is asked for)
    std::string framesDir;   // PNGs: one per `screenshot`, or one per frame without a script
    std::string environment; // the simulated world's environment file
    std::string datasets;    // the dataset directory's address
    std::string dataDir;     // the persistent data folder
    bool offline = false;
    std::string decimal; // the device's decimal separator, e.g. ","
    std::string locale;  // or the device's locale, e.g. "de_DE.UTF-8"
    std::string size = "540x960";
    bool phone = false;    // run as on the phone: Escape is the back key
    bool headless = false; // no window even when a display is there
    double seconds = 5.0;  // how long a headless run without a script lasts
    std::string logFile;   // the debug log, besides the terminal
    bool gizmos = false;   // draw the vector-test tool's construction lines
    // Where the marker poses come from: "oracle" (the simulated world's truth) or "vision" (the
    // marker tracker on the camera pictures).
    std::string tracking = "oracle";
    std::string camera;     // a V4L2 device or a video file instead of the simulated room
    std::string intrinsics; // that camera's intrinsics file (flowlens calibrate writes one)
    // The cap on a body kept in memory (a bundle viewed once), in MB; 0: the automatic one.
    double maxDownloadMemoryMB = 0;
    // The cap on a bundle's decoded image pixels, in millions; 0: BundleLimits' default.
    double maxTexturePixelsM = 0;
    // The longest a dataset's download may take, in seconds; 0: no limit (the stall rule holds).
    double downloadTimeLimit = 0;
    // At the end, print the longest frame and the peak memory (for the end-to-end runs).
    bool reportResources = false;
};

struct DemoOptions {
    std::string output = "demo-output";
    std::string size = "540x960";
    bool printScript = false;
    std::string tracking = "oracle"; // as RunOptions::tracking
    // Serve this web build beside the datasets (at /web/) until the standard input closes,
    // instead of running the tour.
    std::string web;
};

void addRunOptions(CLI::App& command, RunOptions& options);
void addDemoOptions(CLI::App& command, DemoOptions& options);

int runApp(const RunOptions& options);
int runDemo(const DemoOptions& options);

// The demo's tour, a script of the kind `flowlens run --script` takes.
const char* demoTourScript();

} // namespace flowlens
