// The simulated world's per-frame costs: drawing the camera image (target: a few milliseconds
// at 270 × 480) and the update with its visibility tests.
#include "platform/backends/simulated_ar/RoomRenderer.h"
#include "platform/backends/simulated_ar/SimulatedArWorld.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"

#include <benchmark/benchmark.h>

using namespace flowlens;

static void BM_CameraImageDefaultRoom(benchmark::State& state) {
    const SimulatedEnvironment env = defaultEnvironment();
    const RoomRenderer renderer(env);
    // The direction is the negated position, so the camera looks straight at the world origin from
    // 0.35 up and 0.5 back.
    const Pose pose{Vec3(0, 0.35f, -0.5f),
                    math::lookRotation(Vec3(0, -0.35f, 0.5f), Vec3(0, 1, 0))};
    // Kept outside the loop so that its memory can be reused from picture to picture.
    std::vector<unsigned char> pixels;
    for (auto _ : state) {
        renderer.render(pose, 60.0f, 270, 480, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    // Counts pixels as items, 129,600 per picture, so the report also gives pixels per second.
    state.SetItemsProcessed(state.iterations() * 270 * 480);
}
BENCHMARK(BM_CameraImageDefaultRoom)->Unit(benchmark::kMillisecond);

static void BM_WorldUpdate(benchmark::State& state) {
    SimulatedArWorld world;
    Services services;
    services.ar = &world;
    Engine engine(services);
    Scene& scene = engine.createEmptyScene();
    scene.createObject("Main Camera").addComponent<Camera>();
    // Lets the engine run with the simulated world as its AR service before the direct updates are
    // timed.
    engine.runFrames(40);
    ArFrameContext frame;
    frame.time = engine.timeExact();
    // Portrait: 1080 / 1920 = 0.5625.
    frame.viewAspect = 1080.0f / 1920.0f;
    frame.view = 1;
    for (auto _ : state) {
        world.update(frame);
        benchmark::DoNotOptimize(world.pointCloudCount());
    }
}
BENCHMARK(BM_WorldUpdate)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
