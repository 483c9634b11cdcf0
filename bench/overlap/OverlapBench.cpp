// The overlap mode's hot paths with a steady cloud of 10,000 points:
//   - ControllerOverlap's per-frame hook once the point markers exist: time per frame (target
//     ≤ 0.5 ms) and heap allocations per frame (target 0), against a bare loop that only moves
//     10,000 root objects (the least any marker update must do), measured in the same run;
//   - DragAndDrop::Snapper over 10,000 markers (target ≤ 0.2 ms).
// Allocations are counted by replacing the global operator new in this program.
//
//   flowlens_bench_overlap [frames per round, default 200] [rounds, default 5]
#include "bench/support/CountingAllocator.h"
#include "catalogue/DropdownSelection.h"
#include "overlap/ControllerOverlap.h"
#include "overlap/DragAndDrop.h"
#include "overlap/GeometrieOverlap_Visualizer.h"
#include "platform/assets/Primitives.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/IdleArService.h"
#include "platform/services/Input.h"
#include "platform/services/Screen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

using namespace flowlens;
using Clock = std::chrono::steady_clock;

constexpr int kPoints = 10'000;
constexpr double kHookTargetMs = 0.5;
constexpr double kSnapTargetMs = 0.2;

// A tracking service that always tracks and serves one fixed cloud.
class SteadyCloud final : public IdleArService {
public:
    explicit SteadyCloud(std::vector<Vec3> points) : m_points(std::move(points)) {}
    bool isTracking() const override { return true; }
    int pointCloudCount() const override { return static_cast<int>(m_points.size()); }
    Vec3 pointCloudPoint(int index) const override {
        return m_points[static_cast<std::size_t>(index)];
    }

private:
    std::vector<Vec3> m_points;
};

std::vector<Vec3> makeCloud() {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Vec3> points;
    points.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        points.emplace_back(unit(random), unit(random), 3.0f + unit(random));
    }
    return points;
}

struct Round {
    double msPerCall;
    double allocationsPerCall;
};

template <class F> Round measure(int calls, F&& f) {
    const unsigned long long allocationsBefore = flowlens::bench::allocationCount();
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        f();
    }
    const auto end = Clock::now();
    const unsigned long long allocations = flowlens::bench::allocationCount() - allocationsBefore;
    return {std::chrono::duration<double, std::milli>(end - start).count() / calls,
            static_cast<double>(allocations) / calls};
}

template <class F> Round best(int rounds, int calls, F&& f) {
    Round out{1e300, 0.0};
    for (int r = 0; r < rounds; ++r) {
        const Round round = measure(calls, f);
        out.msPerCall = std::min(out.msPerCall, round.msPerCall);
        out.allocationsPerCall = std::max(out.allocationsPerCall, round.allocationsPerCall);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    const std::vector<Vec3> cloud = makeCloud();
    Input input;
    Screen screen;
    SteadyCloud ar(cloud);
    Services services;
    services.input = &input;
    services.screen = &screen;
    services.ar = &ar;
    Engine engine(services);
    engine.log().setKeepLines(false);
    Scene& scene = engine.createEmptyScene("3DOverlap");
    scene.createObject("Main Camera").addComponent<Camera>();

    // The catalogue and the visualizer sit on a template, so that they never run: only the
    // picking flag is read here. (Components waiting on an inactive object would cost the
    // engine's start step an allocation per frame, which is not what is measured.)
    SceneObject& scripts = scene.createTemplate("Scripts");
    scripts.addComponent<DropdownSelection>();
    auto& vis = scripts.addComponent<GeometrieOverlap_Visualizer>();

    SceneObject& canvasObject = scene.createObject("mainCanvas");
    Canvas& canvas = canvasObject.addComponent<Canvas>();
    canvas.renderMode = CanvasRenderMode::CameraSpace;
    canvasObject.addComponent<RectTransform>();
    SceneObject& anchorObject = canvasObject.createChild("d1");
    anchorObject.addComponent<RectTransform>();
    DragAndDrop& anchor = anchorObject.addComponent<DragAndDrop>();

    SceneObject& controllerObject = scene.createObject("Controller");
    auto& controller = controllerObject.addComponent<ControllerOverlap>();
    controller.setDropDown(Handle<SceneObject>(scripts));
    controller.setSphere(
        Handle<SceneObject>(createPrimitiveTemplate(scene, PrimitiveType::Sphere, "PointMarker")));
    controller.vis = Handle<GeometrieOverlap_Visualizer>(vis);
    controller.statusText =
        Handle<Text>(canvasObject.createChild("statusText").addComponent<Text>());
    controller.DeleteAll =
        Handle<Button>(canvasObject.createChild("DeleteAll").addComponent<Button>());

    // The first frames start everything and make the markers.
    engine.runFrames(2);
    if (controller.getPointCloud().size() != static_cast<std::size_t>(kPoints)) {
        std::fprintf(stderr, "expected %d markers, got %zu\n", kPoints,
                     controller.getPointCloud().size());
        return 1;
    }

    // Baseline: move the same markers directly, without handles, the service or the checks.
    std::vector<SceneObject*> raw;
    for (const auto& h : controller.getPointCloud()) {
        raw.push_back(h.get());
    }
    const Round bare = best(rounds, frames, [&] {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            raw[i]->transform().setPosition(cloud[i]);
        }
    });
    const Round hook = best(rounds, frames, [&] { controller.update(); });
    const Round frame = best(rounds, frames, [&] { engine.runFrame(); });
    const Round snap =
        best(rounds, frames, [&] { anchor.Snapper(Vec3(0.0f), Vec3(0.1f, -0.2f, 100.0f)); });

    std::printf("overlap bench: %d points, best of %d rounds of %d calls\n", kPoints, rounds,
                frames);
    std::printf("  bare marker move          %8.4f ms/frame  %6.2f allocations/frame\n",
                bare.msPerCall, bare.allocationsPerCall);
    std::printf("  ControllerOverlap hook    %8.4f ms/frame  %6.2f allocations/frame  "
                "(%.2f x bare; target <= %.1f ms, 0 allocations)\n",
                hook.msPerCall, hook.allocationsPerCall, hook.msPerCall / bare.msPerCall,
                kHookTargetMs);
    std::printf("  whole frame (engine)      %8.4f ms/frame  %6.2f allocations/frame\n",
                frame.msPerCall, frame.allocationsPerCall);
    std::printf("  Snapper over the markers  %8.4f ms/call   %6.2f allocations/call   "
                "(target <= %.1f ms)\n",
                snap.msPerCall, snap.allocationsPerCall, kSnapTargetMs);

    const bool met = hook.msPerCall <= kHookTargetMs && hook.allocationsPerCall == 0.0 &&
                     snap.msPerCall <= kSnapTargetMs;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 2;
}
