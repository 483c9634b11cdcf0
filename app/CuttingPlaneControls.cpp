#include "app/ModeSceneParts.h"
#include "app/SceneAuthoring.h"
#include "controls/CuttingPlaneController.h"

namespace flowlens {

using namespace authoring;

void buildCuttingPlaneControls(Scene&, SceneObject& controlsCanvas, SceneObject& mainCanvas,
                               SceneObject& cuttingPlane) {
    auto& controller = controlsCanvas.addComponent<CuttingPlaneController>();
    controller.Plane = Handle<SceneObject>(cuttingPlane);
    controller.main = Handle<SceneObject>(mainCanvas);

    // A lighter panel than the others: the model stays visible through it while the plane moves.
    panel(controlsCanvas, "Background", Place{{0.5f, 0.0f}, {0, 560}, {1080, 1120}},
          Color{0.08f, 0.10f, 0.14f, 0.55f});
    text(controlsCanvas, "Title", "Cutting plane", Place{{0.5f, 0.0f}, {0, 1060}, {900, 80}},
         50.0f);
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
    float y = 960.0f;
    for (const Row& row : rows) {
        text(controlsCanvas, std::string(row.name) + "Label", row.label,
             Place{{0.0f, 0.0f}, {130, y}, {200, 60}}, 36.0f);
        Slider& s = slider(controlsCanvas, row.name, row.minValue, row.maxValue, row.value, false,
                           Place{{0.0f, 0.0f}, {600, y}, {760, 60}});
        controller.*row.field = Handle<Slider>(s);
        y -= 100.0f;
    }
    Toggle& visible = toggle(controlsCanvas, "toggle", "Show plane", false,
                             Place{{0.0f, 0.0f}, {150, 340}, {60, 60}});
    controller.toggle = Handle<Toggle>(visible);
    bindToggle(visible, controller, &CuttingPlaneController::flipVisibility);
    Toggle& enabled =
        toggle(controlsCanvas, "enable", "Cut", true, Place{{0.0f, 0.0f}, {620, 340}, {60, 60}});
    controller.enable = Handle<Toggle>(enabled);
    bindToggle(enabled, controller, &CuttingPlaneController::filpEnabled);

    bind(button(controlsCanvas, "resetPosition", "Reset position",
                Place{{0.0f, 0.0f}, {290, 220}, {460, 100}}),
         controller, &CuttingPlaneController::resetPosition);
    bind(button(controlsCanvas, "resetRotation", "Reset rotation",
                Place{{1.0f, 0.0f}, {-290, 220}, {460, 100}}),
         controller, &CuttingPlaneController::resetRotation);
    bind(button(controlsCanvas, "exit", "Back", Place{{0.5f, 0.0f}, {0, 90}, {460, 100}}),
         controller, &CuttingPlaneController::exit);
}

} // namespace flowlens
