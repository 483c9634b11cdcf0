// The demo: sample datasets from the flow solver, served on 127.0.0.1 as a web directory, and
// the app driven headless through a tour of both modes, writing frames, a contact sheet and the
// log.
#include "app/run/AppRun.h"
#include "app/run/DatasetDirectoryServer.h"
#include "app/run/RunSession.h"
#include "platform/assets/data/Sample.h"
#include "render/PngWriter.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>

namespace flowlens {

// The options are bound to the fields of `o`, so `o` must outlive the parsing. A field whose
// option is not given keeps its default from DemoOptions.
void addDemoOptions(CLI::App& command, DemoOptions& o) {
    command.add_option("--output", o.output, "Where the frames, the contact sheet and the log go");
    command.add_option("--size", o.size, "The phone's screen in pixels, WxH (portrait)");
    command.add_flag("--print-script", o.printScript, "Print the tour's script and stop");
    // Any other value is rejected during parsing, before runDemo() starts.
    command
        .add_option("--tracking", o.tracking,
                    "Marker poses from the simulated world (oracle) or from the pictures (vision)")
        ->check(CLI::IsMember({"oracle", "vision"}));
    command.add_option("--web", o.web,
                       "Serve this web build (build-web/) beside the datasets, at /web/, until "
                       "the standard input closes, instead of running the tour");
}

// The steps depend on the state left by those before them, so moving one can break later
// expectations. Everything between the parentheses is script text: a note in there needs the
// script's own "#", and a C++ comment would be read as a command.
const char* demoTourScript() {
    return R"(# The flowlens demo tour: the menu, marker mode, geometry overlap mode.
# It runs as on a phone, so that the Escape key is the back key.
scene MainMenu
frames 2
screenshot 01-menu.png
click switchToInfo
screenshot 02-information.png
key escape down
key escape up
expect-active main true
click switchToQR
frames 1
expect-scene Simulations
expect-text statusText "Searching for the marker"
wait 1
expect-text statusText "Marker found"
print dropdown
screenshot 03-marker-found.png
select dropdownObject 1
expect-active downloadPrompt true
print prompts
screenshot 04-save-or-view.png
click downloadYesButton
wait-until statusText "Loading from file successful" 120
wait 1.5
print legend
screenshot 05-dataset-on-the-marker.png
slide animationSpeedSlider 40
wait 1
screenshot 06-faster.png
click changeTocuttingPlaneControls
toggle toggle on
slide zPos 0
slide xRot 90
wait 0.5
screenshot 07-cutting-plane.png
click exit
pinch 250 10
wait 0.5
screenshot 08-pinch-zoom.png
key escape down
key escape up
frames 1
expect-scene MainMenu
click switchToGeometry
frames 1
wait 1.5
screenshot 09-point-markers.png
select dropdownObject 1
wait-until statusText "Loading from file successful" 120
drag d1 -40 -160 10
drag d2 40 -160 10
expect-log "Waiting for downlaod"
click Visualize
wait 1.5
screenshot 10-placed.png
click Reset
frames 2
screenshot 11-picking-again.png
key escape down
key escape up
frames 1
expect-scene MainMenu
screenshot 12-back-at-the-menu.png
)";
}

namespace {

// Frames side by side, scaled down, in rows of four.
render::Image contactSheet(const std::vector<render::Image>& frames) {
    // With twelve frames of 540x960 a cell is 180x320, there are (12 + 3) / 4 = 3 rows, and the
    // sheet is 4 * 180 + 5 * 8 = 760 wide and 3 * 320 + 4 * 8 = 992 high.
    constexpr int kColumns = 4;
    constexpr int kScale = 3;
    constexpr int kGap = 8;
    render::Image sheet;
    // The empty image tells runDemo() to write no sheet; it also keeps frames.front() below from
    // being called on an empty vector.
    if (frames.empty()) {
        return sheet;
    }
    // The first frame sets the cell size for all. A larger frame is cut off at the right and
    // bottom, and a smaller one repeats its edge pixels through the std::min below.
    const int cellW = frames.front().width / kScale;
    const int cellH = frames.front().height / kScale;
    const int rows = (static_cast<int>(frames.size()) + kColumns - 1) / kColumns;
    sheet.width = kColumns * cellW + (kColumns + 1) * kGap;
    sheet.height = rows * cellH + (rows + 1) * kGap;
    // Fills all four channels with 24, so the loop after it has to raise each alpha byte to 255 to
    // make the dark background opaque. The cast makes the product a size_t before it can overflow
    // an int.
    sheet.rgba.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 4, 24);
    for (std::size_t i = 3; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i] = 255;
    }
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const render::Image& frame = frames[f];
        // Frame 5 lands in column 1, row 1: with 180x320 cells its corner is at x = 8 + 188 = 196
        // and y = 8 + 328 = 336.
        const int ox = kGap + static_cast<int>(f % kColumns) * (cellW + kGap);
        const int oy = kGap + static_cast<int>(f / kColumns) * (cellH + kGap);
        for (int y = 0; y < cellH; ++y) {
            for (int x = 0; x < cellW; ++x) {
                // Takes one pixel out of each 3x3 block without averaging, which is quick but
                // drops thin details.
                const int sx = std::min(frame.width - 1, x * kScale);
                const int sy = std::min(frame.height - 1, y * kScale);
                const auto p = frame.pixel(sx, sy);
                const std::size_t at =
                    (static_cast<std::size_t>(oy + y) * sheet.width + (ox + x)) * 4;
                for (int c = 0; c < 4; ++c) {
                    sheet.rgba[at + c] = p[c];
                }
            }
        }
    }
    return sheet;
}

} // namespace

// Returns 0 on success, 2 for an unusable web build or a session that cannot be built, and 1 when
// a sample, the server or rendering fails. Once the tour has run, the script's own code is
// returned.
int runDemo(const DemoOptions& o) {
    // Comes first so that printing the script touches no folder and solves nothing.
    if (o.printScript) {
        std::fputs(demoTourScript(), stdout);
        return 0;
    }
    // Checked before the samples are solved (minutes): a folder that is not a web build was
    // served as one, its page missing, or refused only once the samples were made.
    if (!o.web.empty()) {
        // With an error code, is_regular_file() answers false for a path it cannot examine instead
        // of throwing.
        std::error_code missing;
        for (const char* file : {"index.html", "flowlens.js", "flowlens.wasm"}) {
            if (!std::filesystem::is_regular_file(std::filesystem::path(o.web) / file, missing)) {
                std::fprintf(stderr,
                             "demo: --web %s is not a web build (it has no %s); "
                             "scripts/build-web.sh makes one in build-web/\n",
                             o.web.c_str(), file);
                return 2;
            }
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const std::filesystem::path output = std::filesystem::absolute(o.output);
    const std::filesystem::path datasets = output / "datasets" / "3d-tests";
    // The datasets are kept from run to run because solving them is slow; the device and frame
    // folders belong to a single tour.
    const std::filesystem::path device = output / "device";
    const std::filesystem::path frames = output / "frames";
    std::error_code ec;
    std::filesystem::create_directories(datasets, ec);
    if (o.web.empty()) {
        // Serving the web build leaves an earlier tour's frames and store alone.
        std::filesystem::remove_all(device, ec);
        // Cleared so that frames of an earlier, different script do not mix with the new ones. The
        // device folder above becomes run.dataDir, so the tour starts with nothing saved.
        std::filesystem::remove_all(frames, ec);
        std::filesystem::create_directories(frames, ec);
    }

    for (const std::string& name : data::sampleNames()) {
        // Both the data and its ".json" must be there; if one is missing the sample is solved
        // again. Only their presence is checked, so delete them to have a changed solver's
        // results.
        if (std::filesystem::exists(datasets / name) &&
            std::filesystem::exists(datasets / (name + ".json"))) {
            std::printf("demo: sample \"%s\" is there from an earlier run\n", name.c_str());
            continue;
        }
        std::printf("demo: solving the flow for the sample \"%s\"...\n", name.c_str());
        // Output to a pipe or file is buffered, and without the flush this line could stay unseen
        // during the long solve.
        std::fflush(stdout);
        data::SampleOptions sample;
        sample.name = name;
        sample.outputFolder = datasets;
        const auto made = data::makeSample(sample, [](const std::string& line) {
            std::printf("  %s\n", line.c_str());
            std::fflush(stdout);
        });
        // Samples already finished stay on disk, so the next run continues from the one that
        // failed.
        if (!made) {
            std::fprintf(stderr, "demo: %s\n", made.error().c_str());
            return 1;
        }
    }

    DatasetDirectoryServer server(datasets);
    // Must come before start(), after which the server's thread may read the web folder at any
    // moment.
    if (!o.web.empty()) {
        server.serveWebBuild(o.web);
    }
    // Port 0 takes any free port, so the address is known only from here on. This `started` is a
    // Status that lives just for the if statement; the start time of the same name is used again
    // at the end.
    if (const Status started = server.start(0); !started) {
        std::fprintf(stderr, "demo: %s\n", started.error().c_str());
        return 1;
    }
    std::printf("demo: serving the datasets at %s\n", server.directoryURL().c_str());
    if (!o.web.empty()) {
        std::printf("demo: the web build at http://127.0.0.1:%d/web/index.html?datasets=%s\n",
                    server.port(), server.directoryURL().c_str());
        std::fflush(stdout);
        // Holds this thread while the server's own thread answers requests. Typed input is
        // discarded; only the end of input leaves the loop, so with an already closed input the
        // demo ends at once. The server's destructor then stops it.
        while (std::getchar() != EOF) {
        }
        return 0;
    }

    AppOptions run;
    run.headless = true;
    run.phone = true;
    // Needs the started server, since the address includes the port it was given.
    run.datasets = server.directoryURL();
    run.dataDir = device.string();
    run.size = o.size;
    run.tracking = o.tracking;
    run.logFile = (output / "demo.log").string();
    int code = 0;
    std::size_t frameCount = 0;
    {
        // The session lives only in this block, so the app is gone before server.stop() takes away
        // the server it downloads from.
        RunSession session;
        session.quiet = true;
        if (const Status built = session.build(run, false); !built) {
            std::fprintf(stderr, "demo: %s\n", built.error().c_str());
            return 2;
        }
        // Asked before the tour, since a session can be built and still be unable to draw, and the
        // tour exists to produce frames.
        if (!session.canRender()) {
            std::fprintf(stderr, "demo: frames cannot be rendered: %s\n",
                         session.renderError().c_str());
            return 1;
        }
        std::printf("demo: running the tour headless (the log goes to %s)\n", run.logFile.c_str());
        std::fflush(stdout);
        session.engine().loadSceneNow("MainMenu");
        code = session.runScript(demoTourScript(), frames);
        // Copied out because the summary is printed after the session has been destroyed.
        frameCount = session.screenshots.size();
        const render::Image sheet = contactSheet(session.screenshots);
        // A contact sheet that cannot be written is reported but does not change the exit code,
        // which reflects the script alone.
        if (sheet.width > 0) {
            if (const Status written = render::writePng(output / "contact-sheet.png", sheet);
                !written) {
                std::fprintf(stderr, "demo: %s\n", written.error().c_str());
            }
        }
    }
    // The early returns above skip this call and leave the stopping to the destructor.
    server.stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("demo: %s in %.1f s: %zu frames in %s, the contact sheet %s, the log %s\n",
                code == 0 ? "done" : "FAILED", seconds, frameCount, frames.string().c_str(),
                (output / "contact-sheet.png").string().c_str(), run.logFile.c_str());
    return code;
}

} // namespace flowlens
