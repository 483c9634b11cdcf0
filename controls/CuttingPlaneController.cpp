/*
 * Sliders hold the state and update() copies it to the plane each frame, relative to the object
 * that findTarget() returns. The reset methods therefore only set sliders, and the plane follows
 * at the next update. The toggle handlers act on the plane at once. After exit() the component's
 * own object is inactive.
 */
#include "controls/CuttingPlaneController.h"

#include "catalogue/DatasetPlacement.h"
#include "catalogue/DropdownSelection.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/engine/ArAnchor.h"
#include "platform/engine/Scene.h"

namespace flowlens {

// A missing link at any step falls through to the next choice, so the result is always an object.
// A dataset placed from "Scripts" wins over one under an anchor, and only the first anchor is
// looked at.
SceneObject& CuttingPlaneController::findTarget() {
    if (SceneObject* scripts = scene().find("Scripts")) {
        // Overlap mode places the dataset from "Scripts"; marker mode under the first anchor.
        if (const auto* overlap = scripts->getComponent<DatasetPlacement>()) {
            if (SceneObject* placed = overlap->placedDataset()) {
                return *placed;
            }
        }
        if (const auto* selection = scripts->getComponent<DropdownSelection>()) {
            if (!selection->anchors.empty()) {
                if (ArAnchor* first = selection->anchors.front().get()) {
                    if (const auto* visualizer =
                            first->sceneObject().getComponentInChildren<DatasetPlacement>()) {
                        if (SceneObject* placed = visualizer->placedDataset()) {
                            return *placed;
                        }
                    }
                }
            }
        }
    }
    return sceneObject();
}

void CuttingPlaneController::update() {
    SceneObject& target = findTarget();
    simData = Handle<SceneObject>(target);
    const Vec3 p = target.transform().position();
    const Vec3 s = target.transform().localScale();

    const float x = (*xPos).value();
    const float y = (*yPos).value();
    const float z = (*zPos).value();
    Transform& plane = (*Plane).transform();
    // For example, a target at (1, 0, 2) with scale 2 on each axis and sliders at (0.5, 0, -1)
    // puts the plane at (2, 0, 0).
    plane.setPosition(Vec3(p.x + x * s.x, p.y + y * s.y, p.z + z * s.z));
    plane.setRotation(math::fromEuler(Vec3((*xRot).value(), (*yRot).value(), (*zRot).value())));
    plane.setLocalScale(s * kPlaneSizeFactor);
}

void CuttingPlaneController::flipVisibility() {
    MeshRenderer* renderer = (*Plane).getComponent<MeshRenderer>();
    if (!renderer) {
        throw MissingObjectError("CuttingPlaneController: \"" + Plane->name() +
                                 "\" has no mesh renderer");
    }
    renderer->enabled = (*toggle).isOn();
}

void CuttingPlaneController::filpEnabled() {
    const bool on = (*enable).isOn();
    (*Plane).setActive(on);
    // The sliders are reset on switching off, so the plane comes back at its starting pose.
    if (!on) {
        resetPosition();
        resetRotation();
    }
}

void CuttingPlaneController::resetPosition() {
    (*xPos).setValue(0.0f);
    (*yPos).setValue(0.0f);
    (*zPos).setValue(kResetZ);
}

void CuttingPlaneController::resetRotation() {
    (*xRot).setValue(0.0f);
    (*yRot).setValue(0.0f);
    (*zRot).setValue(0.0f);
}

void CuttingPlaneController::exit() {
    (*main).setActive(true);
    // Comes last: if `main` is empty, the error above leaves these controls on screen.
    sceneObject().setActive(false);
}

} // namespace flowlens
