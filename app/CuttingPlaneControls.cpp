#include "app/FingertipRows.h"
#include "app/ModeSceneParts.h"
#include "app/SceneAuthoring.h"
#include "controls/CuttingPlaneController.h"

namespace flowlens {

using namespace authoring;

namespace {
// Upright, the controls' rows stand at heights of the 1920-unit reference and move apart with a
// taller screen: on a 20:9 phone the rows are a quarter further apart, a fingertip's width even
// on a narrow phone. On a 9:16 screen these are the heights themselves.
constexpr float kReferenceHeight = 1920.0f;
Place upright(float anchorX, float x, float height, Vec2 size) {
    return Place{{anchorX, height / kReferenceHeight}, {x, 0.0f}, size};
}
} // namespace

void buildCuttingPlaneControls(Scene&, SceneObject& controlsCanvas, SceneObject& mainCanvas,
                               SceneObject& cuttingPlane) {
    auto& controller = controlsCanvas.addComponent<CuttingPlaneController>();
    controller.Plane = Handle<SceneObject>(cuttingPlane);
    controller.main = Handle<SceneObject>(mainCanvas);

    // A lighter panel than the others: the model stays visible through it while the plane moves.
    // Turned, the controls stand on the right, and the model on the left.
    Place background = upright(0.5f, 0.0f, 560.0f, Vec2(0.0f));
    background.stretch = Vec2(1.0f, 1120.0f / kReferenceHeight);
    inLandscape(
        backdrop(controlsCanvas, "Background", background, Color{0.08f, 0.10f, 0.14f, 0.55f}),
        Place{{1.0f, 0.5f}, {-500, 0}, {1000, 0}, {0, 1}});
    inLandscape(
        text(controlsCanvas, "Title", "Cutting plane", upright(0.5f, 0, 1060, {900, 80}), 50.0f),
        Place{{1.0f, 1.0f}, {-560, -70}, {600, 80}});
    struct Row {
        const char* name;
        const char* label;
        float minValue, maxValue, value;
        Handle<Slider> CuttingPlaneController::*field;
    };
    // Offsets in units of the dataset's scale, angles in degrees. The reset values
    // (0, 0, −1 and three zeros) lie inside the ranges. The plane starts turned over (x 180°),
    // as the scene authors it: facing down, it cuts nothing of a dataset above its origin.
    const Row rows[] = {
        {"xPos", "x", -2.0f, 2.0f, 0.0f, &CuttingPlaneController::xPos},
        {"yPos", "y", -2.0f, 2.0f, 0.0f, &CuttingPlaneController::yPos},
        {"zPos", "z", -2.0f, 2.0f, -1.0f, &CuttingPlaneController::zPos},
        {"xRot", "turn x", -180.0f, 180.0f, 180.0f, &CuttingPlaneController::xRot},
        {"yRot", "turn y", -180.0f, 180.0f, 0.0f, &CuttingPlaneController::yRot},
        {"zRot", "turn z", -180.0f, 180.0f, 0.0f, &CuttingPlaneController::zRot},
    };
    // 100 units apart upright: a fingertip's room on a 9:16 phone down to 400 dp wide; the rows
    // move apart on a narrower one.
    auto& spread = controlsCanvas.addComponent<FingertipRows>();
    float y = 960.0f;
    // Turned, the rows are a little further apart than upright: a phone's short side is the
    // canvas's height then, and a 360 dp one still gives each slider a fingertip's height.
    float landscapeY = 890.0f;
    for (const Row& row : rows) {
        Text& label = text(controlsCanvas, std::string(row.name) + "Label", row.label,
                           upright(0.0f, 130, y, {200, 60}), 36.0f);
        inLandscape(label, Place{{1.0f, 0.0f}, {-870, landscapeY}, {200, 60}});
        Slider& s = slider(controlsCanvas, row.name, row.minValue, row.maxValue, row.value, false,
                           upright(0.0f, 600, y, {760, 60}));
        inLandscape(s, Place{{1.0f, 0.0f}, {-420, landscapeY}, {760, 60}});
        controller.*row.field = Handle<Slider>(s);
        spread.controls.emplace_back(*s.sceneObject().getComponent<RectTransform>());
        spread.labels.emplace_back(*label.sceneObject().getComponent<RectTransform>());
        y -= 100.0f;
        landscapeY -= 105.0f;
    }
    Toggle& visible =
        toggle(controlsCanvas, "toggle", "Show plane", false, upright(0.0f, 150, 340, {60, 60}));
    inLandscape(visible, Place{{1.0f, 0.0f}, {-930, 255}, {60, 60}});
    controller.toggle = Handle<Toggle>(visible);
    bindToggle(visible, controller, &CuttingPlaneController::flipVisibility);
    Toggle& enabled =
        toggle(controlsCanvas, "enable", "Cut", true, upright(0.0f, 620, 340, {60, 60}));
    inLandscape(enabled, Place{{1.0f, 0.0f}, {-450, 255}, {60, 60}});
    controller.enable = Handle<Toggle>(enabled);
    bindToggle(enabled, controller, &CuttingPlaneController::filpEnabled);

    Button& resetPosition = button(controlsCanvas, "resetPosition", "Reset position",
                                   upright(0.0f, 290, 220, {460, 100}));
    inLandscape(resetPosition, Place{{1.0f, 0.0f}, {-740, 110}, {440, 100}});
    bind(resetPosition, controller, &CuttingPlaneController::resetPosition);
    Button& resetRotation = button(controlsCanvas, "resetRotation", "Reset rotation",
                                   upright(1.0f, -290, 220, {460, 100}));
    inLandscape(resetRotation, Place{{1.0f, 0.0f}, {-260, 110}, {440, 100}});
    bind(resetRotation, controller, &CuttingPlaneController::resetRotation);
    Button& exit = button(controlsCanvas, "exit", "Back", upright(0.5f, 0, 90, {460, 100}));
    inLandscape(exit, Place{{1.0f, 1.0f}, {-140, -70}, {200, 90}});
    bind(exit, controller, &CuttingPlaneController::exit);
}

} // namespace flowlens
