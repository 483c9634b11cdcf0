// The frames around a dataset load in marker mode, as the app runs them with a renderer: a
// stored dataset of S time steps × P scattered points is chosen in "Simulations" and played.
//
//   - steady frame: the median frame while the dataset plays, once every step has been shown;
//   - longest frame after the load: from the frame that instantiates the dataset on (its first
//     frame, the hand-over to the animation, the first showing of each step) to the end;
//   - longest frame while it loads: from the choice to that frame (the load runs on a worker);
//   - peak memory (resident) and the GPU buffer bytes the renderer holds at the end.
// Target: the longest frame after the load ≤ 2 × the steady frame (and ≤ 100 ms where the steady
// frame is under 50 ms).
//
//   flowlens_bench_load_frames STEPS POINTS [window|headless] [SECONDS]
//
// window: a GLFW window (under Xvfb when there is no display: xvfb-run -a), real clock, swapped
// every frame. headless: EGL offscreen, the simulated clock, glFinish after every frame so that
// the frame's drawing is inside its time. SECONDS: how long the dataset plays after the load
// (default: long enough for two rounds of the steps at the speed set, 10 steps a second).
#include "app/Scenes.h"
#include "app/run/RunSession.h"
#include "bench/support/BenchDataset.h"
#include "render/gl/Gl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace flowlens;
using WallClock = std::chrono::steady_clock;

constexpr const char* kName = "bench_points.glb";
constexpr int kStepsPerSecond = 10;

// S steps of P points scattered in a unit cube, each step its own points, coloured by height.
bool writeDataset(const fs::path& store, std::size_t steps, std::size_t points) {
    bench::BenchDataset d;
    d.folder = store;
    d.name = "bench_points";
    d.options.rootName = "BenchPoints";
    d.options.shader = "Points/WorldSize";
    d.options.pointSize = 0.01f;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    return bench::writeBenchDataset(d, steps, [&](std::size_t, data::StepPoints& step) {
        step.positions.resize(points);
        step.scalar.resize(points);
        for (std::size_t i = 0; i < points; ++i) {
            step.positions[i] = glm::vec3(unit(random), unit(random), unit(random));
            step.scalar[i] = step.positions[i].y;
        }
        return true;
    });
}

long peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Step 6 of the frame: draw and show (a window swaps; headless, wait for the drawing, as a swap
// would), and take the window's events.
struct Frames final : FrameRenderer {
    RunSession* session = nullptr;
    bool window = false;
    void renderFrame(Scene&) override {
        session->app.drawFrame();
        if (window) {
            render::GlfwWindow::pollEvents();
        } else {
            glFinish();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s STEPS POINTS [window|headless] [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::size_t steps = std::strtoull(argv[1], nullptr, 10);
    const std::size_t points = std::strtoull(argv[2], nullptr, 10);
    const bool window = argc > 3 && std::string(argv[3]) == "window";
    const double playSeconds =
        argc > 4 ? std::atof(argv[4])
                 : std::max(3.0, 2.0 * static_cast<double>(steps) / kStepsPerSecond + 1.0);
    if (steps == 0 || points == 0) {
        std::fprintf(stderr, "STEPS and POINTS must be positive\n");
        return 2;
    }

    const fs::path data =
        fs::temp_directory_path() / ("flowlens-load-frames-" + std::to_string(::getpid()));
    const fs::path store = data / "assetbundles";
    fs::create_directories(store);
    const auto packStart = WallClock::now();
    if (!writeDataset(store, steps, points)) {
        fs::remove_all(data);
        return 1;
    }
    std::printf("dataset: %zu steps x %zu points, %.1f MB, packed in %.1f s\n", steps, points,
                static_cast<double>(fs::file_size(store / kName)) / 1e6,
                std::chrono::duration<double>(WallClock::now() - packStart).count());

    AppOptions options;
    options.dataDir = data.string();
    options.offline = true;
    options.headless = !window;
    RunSession session;
    session.quiet = true;
    const Status built = session.build(options, window);
    if (!built || !session.canRender()) {
        std::fprintf(stderr, "cannot run: %s %s\n", built.error().c_str(),
                     session.renderError().c_str());
        fs::remove_all(data);
        return 1;
    }
    Frames frames;
    frames.session = &session;
    frames.window = window;
    Engine& engine = session.engine();
    engine.setRenderer(&frames);

    // Each frame's time from the end of the one before; the frame in which the choice was made
    // and the one that instantiated the dataset.
    std::vector<double> frameMs;
    long chosenFrame = -1;
    long instantiatedFrame = -1;
    auto last = WallClock::now();
    engine.setFrameObserver([&] {
        const auto now = WallClock::now();
        frameMs.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    engine.log().setSink([&](const LogLine& line) {
        if (line.text == "Instantiating new object" && instantiatedFrame < 0) {
            instantiatedFrame = static_cast<long>(frameMs.size());
        }
    });
    engine.loadSceneNow(kMainMenuScene);
    const std::string setup = "scene Simulations\n"
                              "frames 2\n"
                              "wait-until statusText \"Marker found\" 30\n"
                              "slide animationSpeedSlider " +
                              std::to_string(kStepsPerSecond) + "\nframes 30\n";
    if (session.runScript(setup, {}) != 0) {
        fs::remove_all(data);
        return 1;
    }
    chosenFrame = static_cast<long>(frameMs.size());
    char play[256];
    std::snprintf(play, sizeof play,
                  "select dropdownObject 1\n"
                  "wait-log \"Starting animation\" 600\n"
                  "wait %.1f\n",
                  playSeconds);
    if (session.runScript(play, {}) != 0 || instantiatedFrame < 0) {
        fs::remove_all(data);
        return 1;
    }
    const std::size_t end = frameMs.size();
    // The steady frame: the last 40 % of the play, after every step has been shown once.
    const std::size_t from = static_cast<std::size_t>(instantiatedFrame);
    const std::size_t steadyFrom = from + (end - from) * 6 / 10;
    std::vector<double> steady(frameMs.begin() + static_cast<long>(steadyFrom), frameMs.end());
    std::sort(steady.begin(), steady.end());
    const double steadyMs = steady[steady.size() / 2];
    // On a shared machine single frames are late for reasons of their own: the 99th percentile
    // of the frames after the load tells those from a pattern.
    std::vector<double> after(frameMs.begin() + static_cast<long>(from), frameMs.end());
    std::sort(after.begin(), after.end());
    const double p99 = after[std::min(after.size() - 1, after.size() * 99 / 100)];
    const double longestAfter =
        *std::max_element(frameMs.begin() + static_cast<long>(from), frameMs.end());
    const double longestWhileLoading =
        from > static_cast<std::size_t>(chosenFrame)
            ? *std::max_element(frameMs.begin() + chosenFrame, frameMs.begin() + from)
            : 0.0;
    const auto gpu = session.app.renderer()->renderer()->stats();
    std::printf("%s: steady frame %.1f ms; after the load: longest %.1f ms (%.2f x steady), 99th "
                "percentile %.1f ms, the dataset's first frame %.1f ms; longest while loading "
                "%.1f ms (%ld frames); frames played %zu\n",
                window ? "window" : "headless", steadyMs, longestAfter, longestAfter / steadyMs,
                p99, frameMs[from], longestWhileLoading, instantiatedFrame - chosenFrame,
                end - from);
    std::printf("peak memory %ld MB; GPU buffers %zu meshes, %.1f MB\n", peakResidentMB(),
                gpu.meshes, static_cast<double>(gpu.bufferBytes) / 1e6);
    engine.setRenderer(nullptr);
    fs::remove_all(data);
    return 0;
}
