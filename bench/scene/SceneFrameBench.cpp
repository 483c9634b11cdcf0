// One frame of the app's heaviest view without GL calls: a 100,000-point dataset shown (a
// template of 50 time steps sharing one material, one step active, a cutting plane), a time-step
// player and a label hook, and a dozen canvases with texts, buttons, a slider, a toggle and an
// open dropdown. Measured: the engine's frame (hooks, deferred work) with the scene's draw list
// and the UI's layout and ImGui draw lists built and nothing submitted. Target: ≤ 0.2 ms.
//
// The Google Benchmark cases give the parts (engine alone, draw list alone, UI alone, all); the
// last lines printed are the whole frame's median against the target.
#include "platform/assets/Material.h"
#include "platform/assets/Mesh.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/PlaneClipping.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/services/Screen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/Toggle.h"
#include "render/scene/SceneRenderer.h"
#include "render/ui/UiPointer.h"
#include "render/ui/UiRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace flowlens;

namespace {

// Builds a scene of points and UI, then times the CPU work of its frames. Fixture owns the engine,
// the scene and the assets, and runs a few frames before handing them out. Pipeline attaches a
// scene renderer made without GL, with the UI as its overlay, so that one engine frame also drives
// the drawing side. Three of the benchmark cases time a part on a Fixture of their own, while the
// fourth and the final figure time whole Pipeline frames. The components keep changing the scene
// as frames run, so the measured frames include step switches and new label text.
constexpr int kPoints = 100'000;
constexpr int kSteps = 50;
constexpr int kCanvases = 12;
constexpr double kTargetMs = 0.2;
constexpr render::Viewport kSurface{1080, 1920};

// Shows one time step at a time, the next every few frames, as the time-step player does.
class StepPlayer : public ComponentOf<StepPlayer> {
public:
    // Counts updates; shown is the index of the active child and must agree with the scene at the
    // start.
    int frame = 0;
    int shown = 0;
    void update() override {
        // Lets every sixth update through: the 6th, the 12th and so on.
        if (++frame % 6 != 0) {
            return;
        }
        // Relies on the steps object being the first child, which holds because Fixture creates it
        // before the plane.
        SceneObject& steps = sceneObject().child(0);
        // Hides the old step before showing the next, so one step is active afterwards. The index
        // wraps: after 49 comes 50 % 50 = 0.
        steps.child(shown).setActive(false);
        shown = (shown + 1) % steps.childCount();
        steps.child(shown).setActive(true);
    }
};

// Writes a label every frame, as the slider label and the status line do.
class LabelWriter : public ComponentOf<LabelWriter> {
public:
    Handle<Text> label;
    Handle<StepPlayer> player;
    void update() override {
        // With either handle unset the update does nothing.
        if (label && player) {
            // The index counts from 0, so the label runs from "Time step 0 / 50" to "Time step 49
            // / 50". The string is built anew each frame, though the step changes on one frame in
            // six.
            label->setText("Time step " + std::to_string(player->shown) + " / " +
                           std::to_string(kSteps));
        }
    }
};

struct Points {
    std::vector<Vec3> positions;
    std::vector<std::uint8_t> colors;
};

class Fixture {
public:
    Fixture() {
        Scene& scene = *m_scene;
        SceneObject& camera = scene.createObject("Main Camera");
        camera.addComponent<flowlens::Camera>();

        // The vertex data of a loaded bundle: one block that every time step's mesh views.
        auto points = std::make_shared<Points>();
        for (int i = 0; i < kPoints; ++i) {
            // Spreads the points without random numbers, so each run has the same data. For i =
            // 1000: x = 0.01 - 0.5 = -0.49, y = 49/317 - 0.5, about -0.35, and z = 90/91 - 0.5,
            // about 0.49.
            const float t = float(i) / kPoints;
            points->positions.emplace_back(t - 0.5f, float(i % 317) / 317.0f - 0.5f,
                                           float(i % 91) / 91.0f - 0.5f);
            // Red and green are the two low bytes of the index: 1000 gives 232 and 3.
            points->colors.insert(points->colors.end(),
                                  {std::uint8_t(i), std::uint8_t(i >> 8), 200, 255});
        }
        m_material = std::make_unique<Material>("PLYMaterial", "Custom/PointCloud");
        m_material->setFloat("_PointSize", 0.007f);

        SceneObject& tmpl = scene.createTemplate("dataset");
        SceneObject& steps = tmpl.createChild("steps");
        SceneObject& plane = tmpl.createChild("plane");
        tmpl.addComponent<PlaneClipping>().plane = Handle<SceneObject>(plane);
        for (int s = 0; s < kSteps; ++s) {
            auto mesh = std::make_unique<Mesh>("step " + std::to_string(s), MeshTopology::Points);
            // Each mesh receives the shared block and views of it with strides of 12 and 4 bytes.
            // One block is 1.6 MB; separate data for 50 steps would take 80 MB.
            mesh->setVertexData(
                points, kPoints,
                PositionView{reinterpret_cast<const std::byte*>(points->positions.data()), 12},
                ColorView{reinterpret_cast<const std::byte*>(points->colors.data()), 4,
                          ColorFormat::Rgba8});
            SceneObject& step = steps.createChild("step " + std::to_string(s));
            // Must match StepPlayer's starting index of 0. With another step active, the player
            // would hide the wrong one and leave two showing.
            step.setActive(s == 0);
            auto& renderer = step.addComponent<MeshRenderer>();
            renderer.mesh = Handle<Mesh>(*mesh);
            renderer.sharedMaterial = Handle<Material>(*m_material);
            // The renderer component has just a handle, so the mesh needs an owner here. Moving
            // the pointer leaves the mesh at its address.
            m_meshes.push_back(std::move(mesh));
        }
        // Sits on the template's root because the player looks for the steps among its own
        // object's children.
        tmpl.addComponent<StepPlayer>();
        // Comes before the canvases, since the first one looks up the player on this instance.
        SceneObject& shown = scene.instantiate(tmpl, Vec3(0.0f, 0.0f, 1.0f), math::identity());
        shown.transform().setLocalScale(Vec3(0.2f));

        for (int c = 0; c < kCanvases; ++c) {
            buildCanvas(c, shown);
        }
        // Runs the first frames here, so that start-up work of the new scene is not measured.
        m_engine.runFrames(3);
    }

    Engine& engine() { return m_engine; }
    Scene& scene() { return *m_scene; }

private:
    // Anchor and pivot are both zero, so a position is the offset between the same corner of
    // parent and child.
    SceneObject& element(SceneObject& parent, const std::string& name, Vec2 position, Vec2 size) {
        SceneObject& o = parent.createChild(name);
        auto& rt = o.addComponent<RectTransform>();
        rt.anchor = {0.0f, 0.0f};
        rt.pivot = {0.0f, 0.0f};
        rt.anchoredPosition = position;
        rt.size = size;
        return o;
    }
    Text& text(SceneObject& parent, const std::string& name, Vec2 position, Vec2 size,
               std::string value) {
        auto& t = element(parent, name, position, size).addComponent<Text>();
        t.text = std::move(value);
        t.fontSize = 40.0f;
        return t;
    }

    // The dataset must already carry its StepPlayer, which the first canvas links to its label.
    void buildCanvas(int index, SceneObject& dataset) {
        SceneObject& canvas = m_scene->createObject("canvas " + std::to_string(index));
        canvas.addComponent<RectTransform>();
        // Gives orders 0, 1 and 2 to four canvases each, so the sorting has ties to deal with.
        canvas.addComponent<Canvas>().sortingOrder = index % 3;
        canvas.addComponent<CanvasGroup>().alpha = 0.9f;
        // Rows are 150 apart and panels 140 high, so they do not overlap; the last spans 1650 to
        // 1790, within the height of 1920.
        const float y = 150.0f * float(index);
        element(canvas, "panel", {0.0f, y}, {1080.0f, 140.0f})
            .addComponent<flowlens::Image>()
            .color = Color{0.1f, 0.1f, 0.1f, 0.6f};
        Text& status = text(canvas, "statusText", {20.0f, y + 90.0f}, {1040.0f, 50.0f},
                            "Waiting for downlaod of the dataset description");
        // One canvas has a label that is rewritten each frame; the status texts of the others stay
        // as built.
        if (index == 0) {
            auto& writer = canvas.addComponent<LabelWriter>();
            writer.label = Handle<Text>(status);
            writer.player = Handle<StepPlayer>(dataset.getComponent<StepPlayer>());
        }
        for (int b = 0; b < 3; ++b) {
            // The buttons start at 20, 280 and 540; the last ends at 780, short of the slider at
            // 800.
            SceneObject& button = element(canvas, "button " + std::to_string(b),
                                          {20.0f + 260.0f * float(b), y + 10.0f}, {240.0f, 70.0f});
            button.addComponent<flowlens::Image>().color = Color{0.9f, 0.9f, 0.9f, 1.0f};
            button.addComponent<Button>();
            text(button, "Text", {0.0f, 0.0f}, {240.0f, 70.0f}, b == 0 ? "Visualize" : "Reset")
                .color = Color{0, 0, 0, 1};
        }
        SceneObject& slider =
            element(canvas, "animationSpeedSlider", {800.0f, y + 20.0f}, {240.0f, 30.0f});
        slider.addComponent<Slider>().setValueWithoutNotify(0.5f);
        SceneObject& toggle = element(canvas, "toggle", {800.0f, y + 60.0f}, {30.0f, 30.0f});
        toggle.addComponent<Toggle>();
        text(toggle, "Label", {40.0f, 0.0f}, {200.0f, 30.0f}, "Loop");
        // Only the last canvas has the dropdown: 12 options, left open so that its list is part of
        // the layout. Odd-numbered datasets end in non-ASCII text.
        if (index == kCanvases - 1) {
            SceneObject& d = element(canvas, "dropdownObject", {20.0f, 1500.0f}, {600.0f, 80.0f});
            auto& dropdown = d.addComponent<Dropdown>();
            dropdown.addOption("Select dataset");
            for (int i = 0; i < 11; ++i) {
                dropdown.addOption("dataset " + std::to_string(i) + (i % 2 ? " \xE2\x9C\x93" : ""));
            }
            dropdown.expanded = true;
        }
    }

    // Declaration order matters from here on: the services point to the screen, the engine takes
    // the services, and the scene comes from the engine.
    Screen m_screen{kSurface.width, kSurface.height};
    Services m_services = [this] {
        Services s;
        s.screen = &m_screen;
        return s;
    }();
    Engine m_engine{m_services};
    Scene* m_scene = &m_engine.createEmptyScene("bench");
    std::unique_ptr<Material> m_material;
    std::vector<std::unique_ptr<Mesh>> m_meshes;
};

struct Pipeline {
    Fixture fixture;
    std::unique_ptr<render::SceneRenderer> scene = render::SceneRenderer::createWithoutGl(kSurface);
    std::unique_ptr<render::ui::UiRenderer> ui = render::ui::UiRenderer::createWithoutGl().value();
    render::ui::UiPointer pointer;

    Pipeline() {
        // The UI joins the scene renderer before the engine gets it, so the first frame already
        // includes both.
        scene->addOverlay(*ui);
        fixture.engine().setRenderer(scene.get());
    }
    // Runs before the members are destroyed. The scene renderer goes before the fixture, so the
    // engine would otherwise be left with a dangling pointer.
    ~Pipeline() { fixture.engine().setRenderer(nullptr); }
    void frame() {
        // A released pointer outside the surface: its update is part of the frame's cost but
        // presses nothing.
        pointer.update(fixture.scene(), {{-1.0f, -1.0f}, render::ui::PointerButtonState::Up});
        fixture.engine().runFrame();
    }
};

void BM_EngineFrameOnly(benchmark::State& state) {
    // Built outside the loop, so its cost is not timed. No renderer is set here, which leaves the
    // engine's own work.
    Fixture fixture;
    for (auto _ : state) {
        fixture.engine().runFrame();
    }
}
BENCHMARK(BM_EngineFrameOnly)->Unit(benchmark::kMicrosecond);

void BM_SceneDrawList(benchmark::State& state) {
    Fixture fixture;
    auto renderer = render::SceneRenderer::createWithoutGl(kSurface);
    for (auto _ : state) {
        // No engine frame runs in this loop, so the player stands still and each pass builds from
        // the same scene. DoNotOptimize keeps the result in use.
        const render::DrawList& list = renderer->buildDrawList(fixture.scene(), kSurface);
        benchmark::DoNotOptimize(list.points.size());
    }
}
BENCHMARK(BM_SceneDrawList)->Unit(benchmark::kMicrosecond);

void BM_UiLayoutAndDrawLists(benchmark::State& state) {
    Fixture fixture;
    auto ui = render::ui::UiRenderer::createWithoutGl().value();
    std::size_t vertices = 0;
    for (auto _ : state) {
        // Kept from the last pass and reported as a counter, to show how much geometry the time
        // stands for.
        vertices = ui->build(fixture.scene(), kSurface).vertices;
    }
    state.counters["ui_vertices"] = double(vertices);
}
BENCHMARK(BM_UiLayoutAndDrawLists)->Unit(benchmark::kMicrosecond);

void BM_WholeFrameWithoutGl(benchmark::State& state) {
    Pipeline pipeline;
    for (auto _ : state) {
        pipeline.frame();
    }
}
BENCHMARK(BM_WholeFrameWithoutGl)->Unit(benchmark::kMicrosecond);

// The figure against the target: median of rounds of 500 frames each.
void printFigure() {
    Pipeline pipeline;
    // Unmeasured frames, so that caches and buffers that grow on first use have settled.
    for (int i = 0; i < 200; ++i) {
        pipeline.frame();
    }
    std::vector<double> perFrame;
    // Each round stores the mean of 500 frames, for example 60 ms / 500 = 0.12 ms. A round holds
    // 83 or 84 step switches, so their cost is spread evenly over the rounds.
    for (int round = 0; round < 9; ++round) {
        const auto start = std::chrono::steady_clock::now();
        constexpr int kFrames = 500;
        for (int i = 0; i < kFrames; ++i) {
            pipeline.frame();
        }
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        perFrame.push_back(elapsed.count() / kFrames);
    }
    std::sort(perFrame.begin(), perFrame.end());
    // Index 4 of the 9 sorted means, so a few disturbed rounds do not move the figure much.
    const double median = perFrame[perFrame.size() / 2];
    std::printf("%d points shown (%d time steps, one active), %d canvases, %zu UI elements\n",
                kPoints, kSteps, kCanvases, pipeline.ui->layout().elements().size());
    std::printf("whole frame without GL (engine + hooks + UI model + draw lists): %.4f ms "
                "(median of 9 rounds, target <= %.1f ms): %s\n",
                median, kTargetMs, median <= kTargetMs ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so whatever is left counts as unrecognized and
    // ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the benchmark cases, whichever of them were selected, and does not change the
    // exit status when the target is missed.
    printFigure();
    return 0;
}
