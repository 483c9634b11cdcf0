// The native side of the web build's benchmarks: the same bench script as the browser runs
// (scripts/web/bench.txt: marker mode with the sample "lid_driven_cavity" stored and a dataset
// of 100,000 points a time step stored and shown), then frames back to back, headless, with the
// same measures (bench/web/BenchMeasures.h).
// Prints one JSON line; scripts/bench-web.sh compares it with the browser's.
//
// Then the bench's large bundle is loaded from the store as the app loads it, with frames going on.
//
//   flowlens_web_baseline_bench DATASET_FOLDER SCRIPT DATA_FOLDER LARGE_BUNDLE
#include "app/run/AppRun.h"
#include "app/run/DatasetDirectoryServer.h"
#include "app/run/RunSession.h"
#include "bench/web/BenchMeasures.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

using namespace flowlens;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DATASET_FOLDER SCRIPT DATA_FOLDER LARGE_BUNDLE\n", argv[0]);
        return 2;
    }
    DatasetDirectoryServer server(argv[1]);
    if (const Status started = server.start(0); !started) {
        std::fprintf(stderr, "bench: %s\n", started.error().c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(argv[3], ec);
    AppOptions options;
    options.headless = true;
    options.phone = true;
    options.datasets = server.directoryURL();
    options.dataDir = argv[3];
    RunSession session;
    session.quiet = true;
    if (const Status built = session.build(options, false); !built) {
        std::fprintf(stderr, "bench: %s\n", built.error().c_str());
        return 1;
    }
    session.engine().loadSceneNow("MainMenu");
    const Result<std::string> script = readWholeFile(argv[2]);
    if (!script) {
        std::fprintf(stderr, "bench: cannot read the script %s (%s)\n", argv[2],
                     script.error().c_str());
        return 1;
    }
    if (session.runScript(script.value(), {}) != 0) {
        return 1;
    }
    // The dataset is shown: rounds of frames, then loads of its bundle.
    const auto shown =
        bench::timeFrames(session.engine(), nullptr, bench::kFramesPerRound, bench::kFrameRounds);
    const std::string bundle = std::string(argv[3]) + "/assetbundles/lid_driven_cavity.glb";
    std::string error;
    const auto loads =
        bench::timeBundleLoads(session.platform->bundles, bundle, bench::kLoadRepeats, error);
    if (loads.empty()) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    const auto phases =
        bench::timeLoadPhases(session.platform->bundles, bundle, bench::kLoadRepeats);
    const std::string large = std::string(argv[3]) + "/assetbundles/bench_large.glb";
    std::filesystem::copy_file(argv[4], large, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        std::fprintf(stderr, "bench: %s: %s\n", argv[4], ec.message().c_str());
        return 1;
    }
    // Headless: the frames are not drawn.
    const auto framed = bench::timeFramedLoad(session.engine(), nullptr, nullptr, large);
    std::printf("%s\n", bench::benchJson(bench::spreadOf(shown), bench::spreadOf(loads), {}, phases,
                                         framed, framed)
                            .c_str());
    return 0;
}
