#pragma once
// The measures the web build is compared on, computed by the same code in the browser (the web
// program's --bench run) and natively (flowlens_web_baseline_bench), in one run of
// scripts/bench-web.sh: the engine's frame time (rounds of frames run back to back, so that the
// browser's coarse clock does not matter), and the time to load a bundle from the store.
//
// Thread: the frame thread.
#include "platform/assets/BundleLoader.h"
#include "platform/engine/Engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace flowlens::bench {

using BenchClock = std::chrono::steady_clock;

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
// giving the page a turn (both would be the platform's, not the app's), `rounds` times; the
// time of one frame in each round, in milliseconds. `renderer` is the engine's renderer, put
// back after.
inline std::vector<double> timeFrames(Engine& engine, FrameRenderer* renderer, int frames,
                                      int rounds) {
    engine.setRenderer(nullptr);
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

// Opens the bundle at `path` and builds its templates, as the app does when it shows a stored
// dataset, `repeats` times; the time of each, in milliseconds. Empty when it cannot be loaded.
inline std::vector<double> timeBundleLoads(BundleLoader& loader, const std::string& path,
                                           int repeats, std::string& error) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = BenchClock::now();
        auto request = loader.openFileAsync(path);
        while (!request->isDone()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::unique_ptr<AssetBundle> bundle = request->takeBundle();
        if (!bundle) {
            error = request->errorText();
            return {};
        }
        auto templates = bundle->loadAllTemplatesAsync();
        while (!templates->isDone()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        times.push_back(millisecondsSince(start));
    }
    return times;
}

// {"frames":{"median":..,"p95":..,"count":..},"load":{...}} for the scripts that compare runs.
inline std::string benchJson(const Spread& frames, const Spread& load, const Spread& render) {
    auto one = [](const Spread& s) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "{\"mean\":%.4f,\"median\":%.4f,\"p95\":%.4f,\"count\":%zu}", s.mean,
                      s.median, s.p95, s.count);
        return std::string(text);
    };
    return "{\"frames\":" + one(frames) + ",\"load\":" + one(load) + ",\"render\":" + one(render) +
           "}";
}

} // namespace flowlens::bench
