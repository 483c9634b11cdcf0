#pragma once
// The options of a run of the app, one struct for every platform: `flowlens run` fills it from
// its command line (CLI11, app/run/AppRun), the page from the arguments it makes of its address
// (parsePageOptions below), and the session (app/session/AppSession) and the platform's backends
// (app/PlatformServices) take it from there. Each platform reads the options it has: a camera,
// an environment file or a window only natively, WebXR only in the browser.
//
// The values are texts as the user gave them; checkAppOptions() and platformSettings() read
// them, with the same words on every platform.
#include "platform/core/Result.h"

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace flowlens {

struct AppOptions {
    std::string script;      // a script file to run (headless unless a window is asked for)
    std::string framesDir;   // PNGs: one per `screenshot`, or one per frame without a script
    std::string environment; // the simulated world's environment file
    std::string datasets;    // the dataset directory's address
    // The research group's and the institution's home pages, opened from the explanation page
    // (empty: the app's own defaults, AppSettings).
    std::string researchGroup;
    std::string institution;
    std::string dataDir; // the persistent data folder (empty: the platform's own)
    bool offline = false;
    std::string decimal; // the device's decimal separator, e.g. ","
    std::string locale;  // or the device's locale, e.g. "de_DE.UTF-8"
    std::string size = "540x960";
    // The frame follows the device's screen (a page resized, a phone turned), starting at
    // `size`, instead of keeping `size`.
    bool followScreen = false;
    bool phone = false; // run as on the phone: Escape is the back key
    // Runs as on the phone, but the device gives the user no back key to press (an app started
    // from an iPhone's home screen): "Back" buttons do its work, as they do without `phone`.
    bool backControl = false;
    bool headless = false; // no window even when a display is there
    double seconds = 5.0;  // how long a headless run without a script lasts
    std::string logFile;   // the debug log, besides the terminal
    bool gizmos = false;   // draw the vector-test tool's construction lines
    // Where the marker poses come from: "oracle" (the simulated world's truth) or "vision" (the
    // marker tracker on the camera pictures).
    std::string tracking = "oracle";
    // The printed markers of the marker database: "room" (the environment's own pictures, the
    // built-in room's block patterns), "phone" (the textured markers `flowlens marker --marker
    // phone` prints); empty: the room's.
    std::string marker;
    // A V4L2 device or a video file instead of the simulated room; in the browser
    // kBrowserCamera, the page's camera (getUserMedia).
    std::string camera;
    std::string intrinsics; // that camera's intrinsics file (flowlens calibrate writes one)
    bool xr = false;        // the device's AR (WebXR in the browser) instead of the simulated world
    // The cap on a body kept in memory (a bundle viewed once), in MB; 0: the automatic one.
    double maxDownloadMemoryMB = 0;
    // The cap on a bundle's decoded image pixels, in millions; 0: BundleLimits' default.
    double maxTexturePixelsM = 0;
    // The memory for the time steps of a dataset read a step at a time (a large bundle with the
    // step index), in MB: the window of steps held decoded, and the GPU copies of meshes kept;
    // 0: the defaults (384 MB and 256 MB).
    double stepMemoryMB = 0;
    // The most points drawn in a frame, in millions (large time steps packed by levels draw an
    // even part of their points within it); 0: every point is drawn. The page's default is
    // kPhonePointBudgetM.
    double pointBudgetM = 0;
    // The longest a dataset's download may take, in seconds; 0: no limit (the stall rule holds).
    double downloadTimeLimit = 0;
    // At the end, print the longest frame and the peak memory (for the end-to-end runs).
    bool reportResources = false;
};

// The step memory of the options in bytes (within what a size can count here).
inline std::size_t stepMemoryBytes(const AppOptions& options) {
    const double bytes = options.stepMemoryMB * 1024.0 * 1024.0;
    const double most = 0.5 * static_cast<double>(std::numeric_limits<std::size_t>::max());
    return static_cast<std::size_t>(bytes < most ? bytes : most);
}

struct ScreenSize {
    int width = 540;
    int height = 960;
};

// "540x960" → 540 × 960; false for anything else (each side 64 to 8192 pixels).
bool parseScreenSize(const std::string& text, ScreenSize& size);

// The camera of the page (getUserMedia), as the page's --camera gives it.
inline constexpr const char* kBrowserCamera = "browser";

// The point budget of the page, in millions of points a frame: what a phone draws smoothly.
inline constexpr double kPhonePointBudgetM = 2.0;

// The page's data folder, in its file system (mirrored into the browser's store).
inline constexpr const char* kPageDataFolder = "/flowlens";

// Reads the web program's arguments, which the page makes from its address (--script,
// --datasets, --research-group, --institution, --data-dir, --decimal, --size, --offline,
// --desktop, --back-control, --xr, --marker, and
// --camera (the page's camera: kBrowserCamera) with --intrinsics FILE), onto the options, over
// the page's defaults: as on a phone (--desktop: not), the frame following the page (--size
// fixes it), the store in kPageDataFolder. A failure names an unknown option, a missing value,
// or a value checkAppOptions refuses.
Result<AppOptions> parsePageOptions(const std::vector<std::string>& args);

// Whether the options' values can be used; a failure says what is wrong ("--size takes WxH ...").
// Whether a locale is on the machine is only known when the platform is made.
Status checkAppOptions(const AppOptions& options);

} // namespace flowlens
