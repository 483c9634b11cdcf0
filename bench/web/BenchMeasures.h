#pragma once
// The measures the web build is compared on, computed by the same code in the browser (the
// browser bench, bench/web/BrowserBench.cpp) and natively (flowlens_web_baseline_bench), in one
// run of scripts/bench-web.sh: the engine's frame time (rounds of frames run back to back, so that
// the browser's coarse clock does not matter), and the time to load a bundle from the store.
//
// Thread: the frame thread.
#include "platform/assets/BundleLoader.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/engine/Engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef __EMSCRIPTEN__
#include "platform/backends/web/WebJs.h"
#endif

namespace flowlens::bench {

using BenchClock = std::chrono::steady_clock;

// How often each measure is taken, the same on both sides: rounds of frames and bundle loads.
// Enough for a median that a busy machine does not swing. A round is long enough (about 2.5 ms
// natively, 5 ms in the browser) for the browser's clock, which counts in steps of 0.1 ms, to
// read it to 2 %: a round of 100 frames took 0.3 ms there.
inline constexpr int kFrameRounds = 30;
inline constexpr int kFramesPerRound = 2000;
// Rounds run first and not counted, on both sides: the browser compiles a WebAssembly function
// first quickly and then, once it runs often, optimized in the background, so that the first
// rounds can run code of either kind.
inline constexpr int kWarmUpRounds = 5;
inline constexpr int kLoadRepeats = 21;

inline double millisecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// The mean, the median and the 95th percentile of a list of times. The browser's clock counts in
// steps of 0.1 ms (a page that is not cross-origin isolated): for times below that, the mean of
// many is the figure to read (each time is a difference of two coarse readings, off by less than
// a step either way, and the errors cancel over many).
struct Spread {
    double mean = 0;
    double median = 0;
    double p95 = 0;
    std::size_t count = 0;
};

inline Spread spreadOf(std::vector<double> times) {
    Spread s;
    s.count = times.size();
    if (times.empty()) {
        return s;
    }
    double sum = 0;
    for (double t : times) {
        sum += t;
    }
    s.mean = sum / static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    s.median = times[times.size() / 2];
    s.p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    return s;
}

// Runs `frames` frames of the engine's current scene back to back, without drawing and without
// giving the page a turn (both would be the platform's, not the app's), `rounds` times after
// kWarmUpRounds not counted; the time of one frame in each round, in milliseconds. `renderer` is
// the engine's renderer, put back after.
inline std::vector<double> timeFrames(Engine& engine, FrameRenderer* renderer, int frames,
                                      int rounds) {
    engine.setRenderer(nullptr);
    for (int i = 0; i < kWarmUpRounds * frames; ++i) {
        engine.runFrame();
    }
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = BenchClock::now();
        for (int i = 0; i < frames; ++i) {
            engine.runFrame();
        }
        times.push_back(millisecondsSince(start) / frames);
    }
    engine.setRenderer(renderer);
    return times;
}

// Waits a moment for work that runs elsewhere: natively on a worker thread, in the browser on
// the page (a read from its store), which runs only when the program gives it a turn.
inline void waitTurn() {
#ifdef __EMSCRIPTEN__
    flowlens_yield(0);
#else
    std::this_thread::sleep_for(std::chrono::microseconds(50));
#endif
}

// Opens the bundle at `path` and builds its templates, as the app does when it shows a stored
// dataset, `repeats` times; the time of each, in milliseconds. Empty when it cannot be loaded.
// The load's own time: natively its worker runs while this thread sleeps; in the browser, where
// polling does the work in slices, the page gets a turn only while the load waits for it (a read
// from the store), not between two slices of work (where the app draws a frame instead, timed
// by timeFramedLoad).
inline std::vector<double> timeBundleLoads(BundleLoader& loader, const std::string& path,
                                           int repeats, std::string& error) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = BenchClock::now();
        auto request = loader.openFileAsync(path);
        for (;;) {
            const auto polled = BenchClock::now();
            if (request->isDone()) {
                break;
            }
            if (millisecondsSince(polled) < 0.5) {
                waitTurn(); // nothing to do but wait
            }
        }
        std::unique_ptr<AssetBundle> bundle = request->takeBundle();
        if (!bundle) {
            error = request->errorText();
            return {};
        }
        auto templates = bundle->loadAllTemplatesAsync();
        while (!templates->isDone()) {
            waitTurn();
        }
        times.push_back(millisecondsSince(start));
    }
    return times;
}

// Where a bundle load's time goes, the medians of `repeats` runs of each phase in milliseconds:
// reading the file; decoding it in GlbStepReader's steps: the container, buffer and view checks
// (the JSON parse among them), the meshopt-compressed views one after the other, the rest of the
// document; then making the bundle and building its templates.
struct LoadPhases {
    double read = 0;
    double checks = 0;
    double meshopt = 0;
    double rest = 0;
    double templates = 0;
};

// The file's bytes as the loader reads them (in the browser, from its store).
inline Result<gltf::SharedBytes> readBundleFile(const BundleLoader& loader,
                                                const std::string& path) {
    if (!loader.fileSource()) {
        return gltf::readWholeFile(path);
    }
    auto reading = loader.fileSource()(path);
    while (!reading->isDone()) {
        waitTurn();
    }
    return reading->takeBytes();
}

inline LoadPhases timeLoadPhases(const BundleLoader& loader, const std::string& path, int repeats) {
    std::vector<double> read, checks, meshopt, rest, templates;
    for (int i = 0; i < repeats; ++i) {
        auto start = BenchClock::now();
        auto bytes = readBundleFile(loader, path);
        read.push_back(millisecondsSince(start));
        if (!bytes) {
            return {};
        }
        gltf::GlbStepReader reader(std::move(bytes).value());
        start = BenchClock::now();
        bool done = reader.step();
        checks.push_back(millisecondsSince(start));
        // The last step reads the rest; every one before it decodes one compressed view.
        double decoding = 0;
        while (!done) {
            start = BenchClock::now();
            done = reader.step();
            const double took = millisecondsSince(start);
            if (done) {
                rest.push_back(took);
            } else {
                decoding += took;
            }
        }
        meshopt.push_back(decoding);
        auto document = reader.take();
        if (!document) {
            return {};
        }
        start = BenchClock::now();
        auto bundle = AssetBundle::create(std::move(document).value(), loader.factories());
        if (!bundle) {
            return {};
        }
        bundle.value()->loadAllAssets();
        templates.push_back(millisecondsSince(start));
    }
    return {spreadOf(read).median, spreadOf(checks).median, spreadOf(meshopt).median,
            spreadOf(rest).median, spreadOf(templates).median};
}

inline std::string phasesJson(const LoadPhases& p) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "{\"read\":%.4f,\"checks\":%.4f,\"meshopt\":%.4f,\"rest\":%.4f,"
                  "\"templates\":%.4f}",
                  p.read, p.checks, p.meshopt, p.rest, p.templates);
    return text;
}

// A bundle load as the app makes it: a frame task awaits the file's opening, then its
// templates, while the engine runs its frames (in the browser with the page's turn after each).
// The longest frame from the request on, and how many frames the load took; and the longest of
// as many frames of the scene after it, without a load, for comparison. `renderer` draws the frames
// (nullptr: not drawn; the engine's renderer is put back after).
struct FramedLoad {
    double longest = 0;
    double longestWithout = 0;
    double total = 0;
    int frames = 0;
    bool ok = false;
};

inline Task loadAsTheAppDoes(BundleLoader& loader, std::string path, FramedLoad& result,
                             bool& done) {
    auto open = loader.openFileAsync(path);
    co_await open;
    if (std::unique_ptr<AssetBundle> bundle = open->takeBundle()) {
        auto templates = bundle->loadAllTemplatesAsync();
        co_await templates;
        result.ok = templates->errorText().empty();
    }
    done = true;
}

inline FramedLoad timeFramedLoad(Engine& engine, FrameRenderer* renderer, FrameRenderer* restore,
                                 const std::string& path) {
    engine.setRenderer(renderer);
    FramedLoad result;
    bool done = false;
    const auto start = BenchClock::now();
    auto frameStart = start;
    auto task = engine.tasks().start(loadAsTheAppDoes(engine.bundles(), path, result, done));
    while (!done && result.frames < 100000) {
        engine.runFrame();
#ifdef __EMSCRIPTEN__
        if (!renderer) {
            waitTurn(); // the page's turn, which the drawing of a frame gives otherwise
        }
#endif
        result.longest = std::max(result.longest, millisecondsSince(frameStart));
        frameStart = BenchClock::now();
        ++result.frames;
    }
    result.total = millisecondsSince(start);
    for (int i = 0; i < result.frames; ++i) {
        frameStart = BenchClock::now();
        engine.runFrame();
#ifdef __EMSCRIPTEN__
        if (!renderer) {
            waitTurn();
        }
#endif
        result.longestWithout = std::max(result.longestWithout, millisecondsSince(frameStart));
    }
    engine.setRenderer(restore);
    return result;
}

inline std::string framedLoadJson(const FramedLoad& f) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "{\"longest\":%.3f,\"without\":%.3f,\"total\":%.3f,\"frames\":%d,"
                  "\"ok\":%s}",
                  f.longest, f.longestWithout, f.total, f.frames, f.ok ? "true" : "false");
    return text;
}

// {"frames":{"median":..,"p95":..,"count":..},"load":{...}} for the scripts that compare runs.
inline std::string benchJson(const Spread& frames, const Spread& load, const Spread& render,
                             const LoadPhases& phases, const FramedLoad& large,
                             const FramedLoad& largeDrawn) {
    auto one = [](const Spread& s) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "{\"mean\":%.4f,\"median\":%.4f,\"p95\":%.4f,\"count\":%zu}", s.mean,
                      s.median, s.p95, s.count);
        return std::string(text);
    };
    return "{\"framesPerRound\":" + std::to_string(kFramesPerRound) + ",\"frames\":" + one(frames) +
           ",\"load\":" + one(load) + ",\"render\":" + one(render) +
           ",\"phases\":" + phasesJson(phases) + ",\"large\":" + framedLoadJson(large) +
           ",\"largeDrawn\":" + framedLoadJson(largeDrawn) + "}";
}

} // namespace flowlens::bench
