/*
 * Builds the overlap scene's working parts and wires them together with handles. The canvases, the
 * speed slider and the status text come from the caller and must exist beforehand. The visualizer
 * is made once the material and the two anchors it refers to are there, and ahead of the buttons,
 * whose clicks are bound to its operations. The controller comes last, since it refers to the
 * visualizer, the scan frame, the sphere and one of the buttons. The caller gets back the
 * rectangle of the "Cutting plane" button.
 */
#include "app/ModeSceneParts.h"
#include "app/SceneAuthoring.h"
#include "catalogue/DropdownSelection.h"
#include "overlap/ControllerOverlap.h"
#include "overlap/DragAndDrop.h"
#include "overlap/GeometrieOverlap_Visualizer.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/Primitives.h"
#include "platform/ui/CanvasGroup.h"

namespace flowlens {

using namespace authoring;

namespace {
// `position` is the offset from the canvas's centre. The name also picks the letter shown: "d1"
// gives "A" and another name gives "B", so renaming an anchor changes its label.
DragAndDrop& screenAnchor(SceneObject& canvas, const std::string& name, Vec2 position) {
    SceneObject& object = canvas.createChild(name);
    auto& rect = object.addComponent<RectTransform>();
    rect.anchor = Vec2(0.5f, 0.5f);
    rect.anchoredPosition = position;
    rect.size = Vec2(130.0f, 130.0f);
    auto& ring = object.addComponent<Image>();
    ring.color = Color{1.0f, 0.85f, 0.2f, 1.0f};
    ring.outline = true;
    object.addComponent<CanvasGroup>().alpha = 1.0f;
    text(object, "Label", name == "d1" ? "A" : "B", Place{{0.5f, 0.5f}, {0, 0}, {130, 130}}, 48.0f);
    return object.addComponent<DragAndDrop>();
}
} // namespace

RectTransform& buildOverlapParts(Scene& scene, SceneObject& scripts, DropdownSelection&,
                                 SceneObject& mainCanvas, SceneObject& underlay,
                                 SceneObject& controlsCanvas, Slider& speedSlider,
                                 Text& statusText) {
    // The point markers: small spheres in a material that Visualize makes invisible.
    auto& pointMat = scene.addAsset(std::make_unique<Material>("pointMat"));
    pointMat.setColor(Color{1.0f, 0.35f, 0.1f, 1.0f});
    SceneObject& sphere = createPrimitiveTemplate(scene, PrimitiveType::Sphere, "Sphere");
    // The sphere shares the material that the visualizer gets below, so a change made to it there
    // shows on whatever uses the sphere's material.
    sphere.getComponent<MeshRenderer>()->sharedMaterial = Handle<Material>(pointMat);

    // The two screen anchors on a canvas drawn in front of the camera, so that each one's
    // world position lies on the line of sight through where it is drawn.
    SceneObject& anchors = canvas(scene, "anchorCanvas", 2, CanvasRenderMode::CameraSpace);
    anchors.getComponent<Canvas>()->planeDistance = 100.0f;
    // The centres lie 520 units apart, 200 below the canvas's middle; at 130 units wide each, the
    // rings leave 390 between them.
    DragAndDrop& d1 = screenAnchor(anchors, "d1", Vec2(-260.0f, -200.0f));
    DragAndDrop& d2 = screenAnchor(anchors, "d2", Vec2(260.0f, -200.0f));

    auto& visualizer = scripts.addComponent<GeometrieOverlap_Visualizer>();
    visualizer.setD1(Handle<DragAndDrop>(d1));
    visualizer.setD2(Handle<DragAndDrop>(d2));
    visualizer.setMain(Handle<SceneObject>(mainCanvas));
    visualizer.setCuttingPlane(Handle<SceneObject>(controlsCanvas));
    visualizer.pointMat = Handle<Material>(pointMat);
    visualizer.animationSpeed = Handle<Slider>(speedSlider);

    // Under the rest: the notes and the progress that may stand over its edge stay legible.
    SceneObject& scan = underlay.createChild("scanUI");
    auto& scanRect = scan.addComponent<RectTransform>();
    scanRect.size = Vec2(900.0f, 900.0f);
    // The frame is square both ways: 900 units leave 90 on each side of the 1080 wide portrait
    // screen, and turned it shrinks to 560.
    inLandscape(scan, Place{{0.5f, 0.5f}, {0, 0}, {560, 560}});
    auto& frame = scan.addComponent<Image>();
    frame.color = Color{1, 1, 1, 0.25f};
    frame.outline = true;

    // Turned, the placement's buttons share the bottom bar's lower row with the speed slider, on
    // the right.
    Button& deleteAll = button(mainCanvas, "DeleteAll", "Clear planes",
                               Place{{1.0f, 0.0f}, {-200, 120}, {340, 100}});
    // Measured from the right edge, with centred pivots, the turned row runs: "Clear planes" from
    // -380 to -40, "Reset" from -680 to -400, "Place" from -1000 to -700. The gaps are 20 units,
    // so widening one button means moving its neighbours.
    inLandscape(deleteAll, Place{{1.0f, 0.0f}, {-210, 75}, {340, 100}});
    Button& place =
        button(mainCanvas, "Visualize", "Place", Place{{0.0f, 0.0f}, {200, 120}, {340, 100}});
    inLandscape(place, Place{{1.0f, 0.0f}, {-850, 75}, {300, 100}});
    bind(place, visualizer, &GeometrieOverlap_Visualizer::Visualize);
    Button& reset = button(mainCanvas, "Reset", "Reset", Place{{0.5f, 0.0f}, {0, 120}, {300, 100}});
    inLandscape(reset, Place{{1.0f, 0.0f}, {-540, 75}, {280, 100}});
    bind(reset, visualizer, &GeometrieOverlap_Visualizer::Reset);
    Button& toControls = button(mainCanvas, "cuttingPlaneButton", "Cutting plane",
                                Place{{0.5f, 1.0f}, {0, -390}, {520, 90}});
    // Turned, the button leaves the top for the bottom right: centred 200 up and 90 high, it
    // starts at 155, 30 above the row of buttons that ends at 125.
    inLandscape(toControls, Place{{1.0f, 0.0f}, {-850, 200}, {520, 90}});
    bind(toControls, visualizer, &GeometrieOverlap_Visualizer::cuttingPlaneButton);

    SceneObject& controllerObject = scene.createObject("Controller");
    auto& controller = controllerObject.addComponent<ControllerOverlap>();
    controller.setDropDown(Handle<SceneObject>(scripts));
    controller.vis = Handle<GeometrieOverlap_Visualizer>(visualizer);
    controller.setScanUI(Handle<SceneObject>(scan));
    controller.statusText = Handle<Text>(statusText);
    // The other three buttons are bound to the visualizer here; this one is handed to the
    // controller as a button, without a handler.
    controller.DeleteAll = Handle<Button>(deleteAll);
    controller.setSphere(Handle<SceneObject>(sphere));
    // button() gave the object its rectangle, so the lookup finds one.
    return *toControls.sceneObject().getComponent<RectTransform>();
}

} // namespace flowlens
