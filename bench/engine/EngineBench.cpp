// The engine's costs per frame: per-frame hooks, instantiation of a dataset-like template, and
// waiting frame tasks. Targets: ≤ 25 ns per component per frame, ≤ 200 µs per instantiation
// with no vertex data copied, ≤ 50 ns per waiting task per frame.
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/engine/Engine.h"

#include <benchmark/benchmark.h>

using namespace flowlens;

namespace {

class Trivial : public ComponentOf<Trivial> {
public:
    int counter = 0;
    void update() override { ++counter; }
};

void BM_PerFrameHooks(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    for (int i = 0; i < count; ++i) {
        scene.createObject("o").addComponent<Trivial>();
    }
    engine.runFrame();
    for (auto _ : state) {
        engine.runFrame();
    }
    // items_per_second counts components updated; its inverse is the time per component.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PerFrameHooks)->Arg(10000);

void BM_InstantiateDataset(benchmark::State& state) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    auto points = std::make_shared<std::vector<Vec3>>(1000000, Vec3(0.0f));
    auto& mesh = scene.addAsset(std::make_unique<Mesh>("points", MeshTopology::Points));
    mesh.setVertexData(points, points->size(),
                       PositionView{reinterpret_cast<const std::byte*>(points->data()), 12},
                       ColorView{});
    auto& material = scene.addAsset(std::make_unique<Material>("PointMaterial"));
    SceneObject& tmpl = scene.createTemplate("Dataset");
    SceneObject& container = tmpl.createChild("Data");
    for (int i = 0; i < 200; ++i) {
        auto& renderer = container.createChild("Step").addComponent<MeshRenderer>();
        renderer.mesh = Handle<Mesh>(mesh);
        renderer.sharedMaterial = Handle<Material>(material);
    }
    const long before = points.use_count();
    for (auto _ : state) {
        SceneObject& copy = scene.instantiate(tmpl, nullptr);
        benchmark::DoNotOptimize(&copy);
        state.PauseTiming();
        scene.destroy(copy);
        scene.flushDestroyed();
        state.ResumeTiming();
    }
    // Instances share the mesh: its vertex storage has no more owners than before.
    state.counters["vertex_storage_owners_added"] =
        static_cast<double>(points.use_count() - before);
}
BENCHMARK(BM_InstantiateDataset)->Unit(benchmark::kMicrosecond);

class Waiter : public ComponentOf<Waiter> {
public:
    Task wait() {
        for (;;) {
            co_await seconds(0.1f);
        }
    }
};

void BM_WaitingTasks(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    Waiter& owner = scene.createObject("tasks").addComponent<Waiter>();
    engine.runFrame();
    for (int i = 0; i < count; ++i) {
        owner.startTask(owner.wait());
    }
    for (auto _ : state) {
        engine.runFrame();
    }
    // items_per_second counts waiting tasks checked; its inverse is the time per task.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WaitingTasks)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
