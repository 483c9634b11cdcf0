// The browser side of the web build's benchmarks (scripts/bench-web.sh): the web program with
// the bench script (scripts/web/bench.txt), then, once it passed, the same measures as the
// native baseline (bench/web/BenchMeasures.h, bench/web/WebBaselineBench.cpp) handed to the page
// (window.flowlens.timings). Built on request into flowlens-bench.js beside the shipped program,
// and opened through bench.html: the shipped page and program carry none of it.
#include "app/web/WebProgram.h"
#include "bench/web/BenchMeasures.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// clang-format off
EM_JS(void, flowlens_bench_result, (const char* json), {
    window.flowlens.timings = JSON.parse(UTF8ToString(json));
});
// clang-format on

namespace {

using namespace flowlens;

// Downloads the bench's large bundle, beside the page (scripts/bench-web.sh makes it), into the
// store and waits until the store holds it in OPFS only, as after a reload. Its path, or "".
std::string storeLargeBundle(web::WebPlatform& platform, const std::string& dataDir) {
    const std::string url =
        emscripten_run_script_string("new URL('bench-data/bench_large', location.href).href");
    const std::string path = dataDir + "/assetbundles/bench_large.glb";
    auto download = platform.http.getToFile(url, path, dataDir + "/downloads-in-progress");
    while (!download->isDone()) {
        bench::waitTurn();
    }
    if (download->result() != HttpResult::Success) {
        std::fprintf(stderr, "flowlens: the bench's large bundle: %s\n",
                     download->errorText().c_str());
        return "";
    }
    const auto stored = bench::BenchClock::now();
    while (!platform.store.inStoreOnly(path) && bench::millisecondsSince(stored) < 20000) {
        bench::waitTurn();
    }
    return path;
}

// The drawing of every frame the script showed, in milliseconds.
std::vector<double> g_drawTimes;

int measure(web::WebSession& session) {
    Engine& engine = session.engine();
    web::WebPlatform& platform = session.platform();
    FrameRenderer* renderer = &session.frameRenderer();
    const std::string& dataDir = session.options().dataDir;
    // The dataset is shown: rounds of frames, loads of its bundle, then the drawing of the last
    // 60 frames the script showed.
    const auto frames =
        bench::timeFrames(engine, renderer, bench::kFramesPerRound, bench::kFrameRounds);
    std::string error;
    const std::string bundle = dataDir + "/assetbundles/lid_driven_cavity.glb";
    const auto loads = bench::timeBundleLoads(platform.bundles, bundle, bench::kLoadRepeats, error);
    if (loads.empty()) {
        std::fprintf(stderr, "flowlens: the bench's bundle did not load: %s\n", error.c_str());
    }
    const auto phases = bench::timeLoadPhases(platform.bundles, bundle, bench::kLoadRepeats);
    // The large bundle loaded with the frames not drawn (the engine's frame and the load's
    // slices, and the page's turn), then drawn.
    bench::FramedLoad large;
    bench::FramedLoad largeDrawn;
    const std::string largePath = storeLargeBundle(platform, dataDir);
    if (!largePath.empty()) {
        large = bench::timeFramedLoad(engine, nullptr, renderer, largePath);
        largeDrawn = bench::timeFramedLoad(engine, renderer, renderer, largePath);
    }
    const std::size_t drawn = std::min<std::size_t>(g_drawTimes.size(), 60);
    const std::vector<double> render(g_drawTimes.end() - static_cast<std::ptrdiff_t>(drawn),
                                     g_drawTimes.end());
    const std::string json = bench::benchJson(bench::spreadOf(frames), bench::spreadOf(loads),
                                              bench::spreadOf(render), phases, large, largeDrawn);
    flowlens_bench_result(json.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    web::WebProgramHooks hooks;
    hooks.built = [](web::WebSession& session) {
        session.setDrawObserver([](double ms) { g_drawTimes.push_back(ms); });
    };
    hooks.afterScript = measure;
    return web::runWebProgram(argc, argv, hooks);
}
