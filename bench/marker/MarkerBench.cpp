// Marker mode's hot paths in scene "Simulations" as the app builds it, without a renderer: two
// tracked markers, each showing a dataset of 200 time steps of 100,000 points (one shared mesh
// and one point material used by every step, as a bundle shares them), played at 100 time steps
// per second.
//   - one frame: every per-frame hook and frame task of the scene together (the whole
//     Engine::runFrame without rendering); target ≤ 20 µs per frame;
//   - Vorix_Visualizer::ChangeObject of that dataset (removal of the old content, a new instance,
//     the point material, the animation instance, the animators and plane-clipping components);
//     target ≤ 1 ms.
// Baseline, measured in the same run: the frame of an empty scene (the frame loop's own cost),
// and a bare instantiation of the same template.
//
//   flowlens_bench_marker [frames per round, default 2000] [rounds, default 5]
#include "animation/AnimatorManagement.h"
#include "animation/CustomAnimation.h"
#include "app/AppPlatform.h"
#include "app/Scenes.h"
#include "catalogue/DropdownSelection.h"
#include "marker/Controller.h"
#include "marker/Vorix_Visualizer.h"
#include "platform/assets/Animator.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/engine/Engine.h"
#include "platform/services/IdleArService.h"
#include "platform/ui/Slider.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace flowlens;
using Clock = std::chrono::steady_clock;

constexpr int kSteps = 200;
constexpr std::size_t kPointsPerStep = 100'000;
constexpr double kFrameTargetUs = 20.0;
constexpr double kChangeObjectTargetMs = 1.0;

class BenchImage final : public ArImage {
public:
    BenchImage(int index, float width, Vec3 position)
        : m_index(index), m_width(width), m_position(position) {}
    TrackingState trackingState() const override { return TrackingState::Tracking; }
    int databaseIndex() const override { return m_index; }
    Pose centerPose() const override { return Pose{m_position, math::identity()}; }
    float extentX() const override { return m_width; }

private:
    int m_index;
    float m_width;
    Vec3 m_position;
};

// Tracks two marker images: reported once as tracking, then steady; the anchors are kept on
// their images every frame as a tracking service does.
class TwoMarkers final : public IdleArService {
public:
    TwoMarkers() {
        m_images.push_back(std::make_unique<BenchImage>(0, 0.2f, Vec3(-0.2f, 0.0f, 0.6f)));
        m_images.push_back(std::make_unique<BenchImage>(1, 0.15f, Vec3(0.2f, 0.0f, 0.6f)));
    }
    void update(const ArFrameContext&) override {
        m_updated.clear();
        if (!m_reported) {
            for (const auto& image : m_images) {
                m_updated.emplace_back(image.get());
            }
            m_reported = true;
        }
    }
    bool isTracking() const override { return true; }
    void getUpdatedImages(std::vector<Handle<ArImage>>& out) const override { out = m_updated; }
    ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose&) override {
        m_anchors.emplace_back(dynamic_cast<ArImage*>(trackable.get()));
        return m_anchors.size();
    }
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override {
        const ArImage& image = *m_anchors.at(id - 1);
        return ArAnchorState{image.centerPose(), image.trackingState()};
    }
    void destroyAnchor(ArAnchorId) override {}

private:
    std::vector<std::unique_ptr<BenchImage>> m_images;
    std::vector<Handle<ArImage>> m_updated;
    std::vector<Handle<ArImage>> m_anchors;
    bool m_reported = false;
};

// The dataset template as a bundle lays it out: the root with plane clipping and an animator
// driven by AnimatorManagement, child 0 the time-step container, each step drawing the one
// shared mesh with the one point material.
SceneObject& authorDataset(Scene& scene) {
    std::vector<Vec3> points(kPointsPerStep);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(points.size());
        points[i] = Vec3(t, 0.5f * t, 1.0f - t);
    }
    auto& mesh = scene.addAsset(std::make_unique<Mesh>("Points", MeshTopology::Points));
    mesh.setVertices(std::move(points));
    auto& material =
        scene.addAsset(std::make_unique<Material>("PointMaterial", "Points/WorldSize"));
    material.setFloat("_PointSize", 0.01f);

    SceneObject& root = scene.createTemplate("Cylinder");
    root.addComponent<PlaneClipping>();
    root.addComponent<Animator>();
    root.addComponent<AnimatorManagement>();
    SceneObject& container = root.createChild("Data");
    for (int s = 0; s < kSteps; ++s) {
        char name[16];
        std::snprintf(name, sizeof(name), "Step%03d", s);
        auto& renderer = container.createChild(name).addComponent<MeshRenderer>();
        renderer.mesh = Handle<Mesh>(mesh);
        renderer.sharedMaterial = Handle<Material>(material);
    }
    return root;
}

const char* kDescription = "{\n    \"PLYScale\": 0.5,\n    \"RGBPoints\": [\n        0.0,\n"
                           "        0.0,\n        0.0,\n        1.0,\n        1.5,\n        1.0,\n"
                           "        0.0,\n        0.0\n    ]\n}\n";

template <class F> double bestMicroseconds(int rounds, int calls, F&& f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            f();
        }
        const auto end = Clock::now();
        best =
            std::min(best, std::chrono::duration<double, std::micro>(end - start).count() / calls);
    }
    return best;
}

// The best of `rounds` single timings of `f`, with `between` (untimed) after each.
template <class F, class G> double bestSingleMicroseconds(int rounds, F&& f, G&& between) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        f();
        const auto end = Clock::now();
        best = std::min(best, std::chrono::duration<double, std::micro>(end - start).count());
        between();
    }
    return best;
}

int visibleSteps(const SceneObject& container) {
    int visible = 0;
    for (int k = 0; k < container.childCount(); ++k) {
        visible += container.child(k).activeSelf() ? 1 : 0;
    }
    return visible;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    const std::filesystem::path dataFolder =
        std::filesystem::temp_directory_path() /
        ("flowlens-bench-marker-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dataFolder);
    int status = 0;
    {
        // Offline: the catalogue lists the (empty) local store and no request leaves the
        // machine; the controller then shows the reconnect controls every frame, as on a phone
        // without internet.
        PlatformSettings settings;
        settings.dataFolder = dataFolder.string();
        settings.network = ReachabilityMode::Offline;
        AppPlatform platform(settings);
        TwoMarkers ar;
        Engine engine(platform.services(&ar));
        engine.log().setKeepLines(false);
        registerScenes(engine, AppSettings{});
        engine.loadSceneNow(kSimulationsScene);
        Scene& scene = engine.scene();

        // The dataset stands where a finished load leaves it.
        SceneObject& dataset = authorDataset(scene);
        auto& catalogue =
            *scene.findIncludingInactive("Scripts")->getComponent<DropdownSelection>();
        auto& controller = *scene.findIncludingInactive("Controller")->getComponent<Controller>();
        auto& speed = *scene.findIncludingInactive("animationSpeedSlider")->getComponent<Slider>();
        engine.runFrame(); // start hooks; the markers are tracked
        catalogue.obj = Handle<SceneObject>(dataset);
        catalogue.downloader->JsonText = kDescription;
        speed.setValue(100.0f);
        engine.runFrames(10); // the visualizers start and show the dataset; the steps play

        if (controller.visualizers().size() != 2) {
            std::fprintf(stderr, "expected 2 visualizers, got %zu\n",
                         controller.visualizers().size());
            return 1;
        }
        std::vector<Vorix_Visualizer*> visualizers;
        for (const auto& [index, v] : controller.visualizers()) {
            visualizers.push_back(v.get());
            const CustomAnimation* animation = v->getAnimationScript();
            if (!v->getInstantiatedObj() || !animation || !animation->animate ||
                animation->NumberOfTimesteps != kSteps) {
                std::fprintf(stderr, "marker %d does not play the dataset\n", index);
                return 1;
            }
        }

        // One frame of the scene. At 100 time steps per second and 60 frames per second every
        // frame takes a step on each marker.
        const double frameUs = bestMicroseconds(rounds, frames, [&] { engine.runFrame(); });
        const int before = visualizers[0]->getAnimationScript()->i;
        engine.runFrames(7);
        const bool stepping = visualizers[0]->getAnimationScript()->i == (before + 7) % kSteps;
        const int visible = visibleSteps(visualizers[0]->getInstantiatedObj()->child(0));

        // ChangeObject of the same dataset on one marker; the next frame (untimed) carries out
        // the destruction of the old content and the animation's hand-over.
        Vorix_Visualizer& first = *visualizers[0];
        const double changeUs = bestSingleMicroseconds(
            rounds * 20, [&] { first.ChangeObject(catalogue.obj); }, [&] { engine.runFrame(); });
        // The frame after a ChangeObject, for the record.
        first.ChangeObject(catalogue.obj);
        const double afterChangeUs = bestSingleMicroseconds(
            rounds * 20, [&] { engine.runFrame(); }, [&] { first.ChangeObject(catalogue.obj); });
        engine.runFrame();

        // Baselines: a bare instantiation of the template, and the frame of an empty scene.
        const double instantiateUs = bestSingleMicroseconds(
            rounds * 20, [&] { scene.instantiate(dataset, nullptr); },
            [&] {
                scene.destroy(scene.root(scene.rootCount() - 1));
                scene.flushDestroyed();
            });
        Engine empty;
        empty.createEmptyScene();
        empty.runFrame();
        const double emptyFrameUs = bestMicroseconds(rounds, frames, [&] { empty.runFrame(); });

        std::printf("marker mode, 2 markers x %d time steps x %zu points, 100 steps/s\n", kSteps,
                    kPointsPerStep);
        std::printf("  components in the scene:            %zu\n", scene.componentCount());
        std::printf("  stepping: %s, time steps visible per marker: %d\n",
                    stepping ? "one step per frame" : "NOT EVERY FRAME", visible);
        std::printf("  frame (all hooks and tasks):        %8.2f us  (target <= %.0f us)  "
                    "%.1fx the empty frame\n",
                    frameUs, kFrameTargetUs, frameUs / emptyFrameUs);
        std::printf("  empty scene frame (baseline):       %8.2f us\n", emptyFrameUs);
        std::printf("  ChangeObject:                       %8.2f us  (target <= %.0f us)  "
                    "%.2fx a bare instantiation\n",
                    changeUs, kChangeObjectTargetMs * 1000.0, changeUs / instantiateUs);
        std::printf("  bare instantiation (baseline):      %8.2f us\n", instantiateUs);
        std::printf("  frame after ChangeObject:           %8.2f us\n", afterChangeUs);
        const bool frameOk = frameUs <= kFrameTargetUs;
        const bool changeOk = changeUs <= kChangeObjectTargetMs * 1000.0;
        std::printf("  frame target %s, ChangeObject target %s\n", frameOk ? "met" : "MISSED",
                    changeOk ? "met" : "MISSED");
        status = frameOk && changeOk ? 0 : 2;
    }
    std::filesystem::remove_all(dataFolder);
    return status;
}
