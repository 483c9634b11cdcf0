// The frame cost of the engine's AR anchor system (step 0: the camera, every anchor's pose and
// its children's switching) with 100 anchors of 10 children each, against a data-only service:
//   - steady tracking, every anchor moving each frame: time per frame (target <= 5 us) and heap
//     allocations per frame (target 0);
//   - every anchor changing state each frame (all 1,000 children switched), the worst case;
//   - the baseline measured in the same run: a bare loop that sets the same 100 poses directly.
// Allocations are counted by replacing the global operator new in this program.
//
//   flowlens_bench_anchors [frames per round, default 2000] [rounds, default 7]
#include "bench/support/CountingAllocator.h"
#include "platform/engine/ArAnchor.h"
#include "platform/engine/ArAnchorSystem.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/IdleArService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

using namespace flowlens;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnchors = 100;
constexpr int kChildren = 10;
constexpr double kTargetUs = 5.0;

class Point final : public ArFeaturePoint {
public:
    TrackingState trackingState() const override { return TrackingState::Tracking; }
    Pose pose() const override { return {}; }
};

// Anchors by index (ids 1..n), each moving a little every update; all tracking, or all
// changing state every update when `flicker` is on.
class MovingAnchors final : public IdleArService {
public:
    bool flicker = false;

    void update(const ArFrameContext&) override {
        ++m_frame;
        const float t = static_cast<float>(m_frame % 1000) * 0.001f;
        const TrackingState state =
            flicker && (m_frame % 2 == 1) ? TrackingState::Paused : TrackingState::Tracking;
        for (std::size_t i = 0; i < m_states.size(); ++i) {
            m_states[i].pose.position = Vec3(static_cast<float>(i) * 0.1f, t, 1.0f);
            m_states[i].state = state;
        }
    }
    std::optional<ArCameraState> camera() const override {
        return ArCameraState{Pose{Vec3(0.0f, 1.5f, 0.0f)}, ArProjection{}};
    }
    bool isTracking() const override { return true; }
    ArAnchorId createAnchor(const Handle<ArTrackable>&, const Pose& pose) override {
        m_states.push_back(ArAnchorState{pose, TrackingState::Tracking});
        return m_states.size();
    }
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override {
        if (id == 0 || id > m_states.size()) {
            return std::nullopt;
        }
        return m_states[id - 1];
    }
    void destroyAnchor(ArAnchorId) override {}

private:
    std::vector<ArAnchorState> m_states;
    unsigned long long m_frame = 0;
};

struct Round {
    double usPerCall;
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
    return {std::chrono::duration<double, std::micro>(end - start).count() / calls,
            static_cast<double>(allocations) / calls};
}

template <class F> Round best(int rounds, int calls, F&& f) {
    Round out{1e300, 0.0};
    for (int r = 0; r < rounds; ++r) {
        const Round round = measure(calls, f);
        out.usPerCall = std::min(out.usPerCall, round.usPerCall);
        out.allocationsPerCall = std::max(out.allocationsPerCall, round.allocationsPerCall);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    MovingAnchors ar;
    Services services;
    services.ar = &ar;
    Engine engine(services);
    Scene& scene = engine.createEmptyScene();
    scene.createObject("Main Camera").addComponent<Camera>();
    Point point;
    std::vector<SceneObject*> objects;
    for (int a = 0; a < kAnchors; ++a) {
        SceneObject& anchor = engine.anchors().create(scene, Handle<ArTrackable>(point), Pose{});
        for (int c = 0; c < kChildren; ++c) {
            anchor.createChild("child");
        }
        objects.push_back(&anchor);
    }
    ArAnchorSystem& system = engine.anchors();
    system.update(scene, ar); // the first step sizes everything

    // Baseline: the same poses set directly, without the service, the records or the checks.
    const Round bare = best(rounds, frames, [&] {
        ar.update({});
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const Pose pose = ar.anchorState(i + 1)->pose;
            objects[i]->transform().setPosition(pose.position);
            objects[i]->transform().setRotation(pose.rotation);
        }
    });
    const Round steady = best(rounds, frames, [&] { system.update(scene, ar); });
    ar.flicker = true;
    const Round flicker = best(rounds, frames, [&] { system.update(scene, ar); });
    ar.flicker = false;
    system.update(scene, ar);
    if (!objects.front()->child(0).activeSelf()) {
        std::fprintf(stderr, "the children of a tracking anchor are hidden\n");
        return 1;
    }

    std::printf("anchor bench: %d anchors x %d children, best of %d rounds of %d frames\n",
                kAnchors, kChildren, rounds, frames);
    std::printf("  bare pose loop            %8.3f us/frame  %6.2f allocations/frame\n",
                bare.usPerCall, bare.allocationsPerCall);
    std::printf("  anchor system, steady     %8.3f us/frame  %6.2f allocations/frame  "
                "(%.2f x bare; target <= %.1f us, 0 allocations)\n",
                steady.usPerCall, steady.allocationsPerCall, steady.usPerCall / bare.usPerCall,
                kTargetUs);
    std::printf("  anchor system, all switch %8.3f us/frame  %6.2f allocations/frame  "
                "(%.2f x bare)\n",
                flicker.usPerCall, flicker.allocationsPerCall, flicker.usPerCall / bare.usPerCall);

    const bool met = steady.usPerCall <= kTargetUs && steady.allocationsPerCall == 0.0 &&
                     flicker.allocationsPerCall == 0.0;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 2;
}
