#pragma once
// CuttingPlaneController: the component of the cutting-plane controls canvas in both mode
// scenes. Six sliders place and turn the scene's "CuttingPlane" object relative to the dataset
// on show; one toggle shows or hides the plane's surface, another switches the plane on and off;
// two buttons reset position and rotation; `exit` returns to the scene's main canvas.
//
// Every frame while the controls are shown, the target is looked up again (into `simData`):
// the placed dataset of "Scripts"'s GeometrieOverlap_Visualizer (overlap mode), else the
// Vorix_Visualizer at or below the first anchor of "Scripts"'s DropdownSelection (marker mode),
// else this component's own object. With p the target's world position and s its local scale,
// the plane is put at p + (xPos·s.x, yPos·s.y, zPos·s.z), turned to the Euler angles
// (xRot, yRot, zRot) about the fixed world axes (z, then x, then y) whatever the target's
// rotation, and scaled to 1.5·s. When the canvas is closed the plane stays where it was.
//
// Failure: an empty slider, toggle, `Plane` or `main` is a NullReferenceError that ends the hook
// or handler (the engine logs it). Ownership: handles to scene objects and UI elements of the
// scene. Thread: frame thread.
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toggle.h"

namespace flowlens {

class CuttingPlaneController : public ComponentOf<CuttingPlaneController> {
public:
    static constexpr float kPlaneSizeFactor = 1.5f;
    static constexpr float kResetZ = -1.0f;

    // Offsets along the world axes, in units of the target's local scale on that axis.
    Handle<Slider> xPos;
    Handle<Slider> yPos;
    Handle<Slider> zPos;
    // Plane angles about the world axes, in degrees.
    Handle<Slider> xRot;
    Handle<Slider> yRot;
    Handle<Slider> zRot;
    // The scene's "CuttingPlane", whose MeshRenderer draws its surface.
    Handle<SceneObject> Plane;
    // The target's object, looked up again at every frame.
    Handle<SceneObject> simData;
    // On: the plane's surface is drawn.
    Handle<Toggle> toggle;
    // The scene's main canvas, shown again by exit().
    Handle<SceneObject> main;
    // On: the plane object stays active.
    Handle<Toggle> enable;

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(xPos, yPos, zPos, xRot, yRot, zRot, Plane, simData, toggle, main, enable);
    }

    // Bound to `toggle`: enables the plane's renderer when on, disables it when off.
    void flipVisibility();
    // Bound to `enable`: activates the plane when on; when off deactivates it and resets the
    // position and rotation sliders.
    void filpEnabled();
    // Sets xPos, yPos, zPos to 0, 0, −1 (clamped to their ranges, listeners notified).
    void resetPosition();
    // Sets xRot, yRot, zRot to 0.
    void resetRotation();
    // Shows `main`, then hides the controls' own object.
    void exit();

private:
    SceneObject& findTarget();
};

} // namespace flowlens
