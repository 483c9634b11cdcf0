/*
 * Lets the user drag a UI element and, on release, pins it over the marker nearest to the camera's
 * line of sight through it. start must come first, as it fetches the controller and the
 * RectTransform that the other methods use. isAnchored decides who moves the element: update while
 * it is set, the drag while it is clear. Snapper stores a copy of the marker's position, so the
 * element holds to that spot even if the marker later moves or goes.
 */
#include "overlap/DragAndDrop.h"

#include "overlap/ControllerOverlap.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Scene.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/CanvasGroup.h"

#include <limits>

namespace flowlens {

RectTransform& DragAndDrop::requireRectTransform(SceneObject& object) {
    if (auto* rt = object.getComponent<RectTransform>()) {
        return *rt;
    }
    return object.addComponent<RectTransform>();
}

ControllerOverlap* DragAndDrop::getController() const {
    return controller.get();
}

void DragAndDrop::start() {
    SceneObject* controllerObject = scene().find("Controller");
    if (!controllerObject) {
        throw MissingObjectError("DragAndDrop on \"" + sceneObject().name() +
                                 "\": the scene has no active object \"Controller\"");
    }
    // The object may lack the component: the handle is then empty, and that first matters in
    // Snapper.
    controller = Handle<ControllerOverlap>(controllerObject->getComponent<ControllerOverlap>());
    rTransform = Handle<RectTransform>(requireRectTransform(sceneObject()));
}

void DragAndDrop::update() {
    if (!isAnchored) {
        return;
    }
    placeOnLine(cameraPosition(), anchor);
}

void DragAndDrop::onBeginDrag(Vec2) {
    // Without this, update would pull the element back to its old anchor on every frame of the
    // drag.
    isAnchored = false;
    canvasGroup().alpha = kDraggedAlpha;
}

void DragAndDrop::onDrag(Vec2, Vec2 delta) {
    (*rTransform).anchoredPosition += delta;
}

void DragAndDrop::onEndDrag(Vec2) {
    canvasGroup().alpha = kDroppedAlpha;
    // Uses the world position left by the last drag step. If no marker is chosen, isAnchored stays
    // false and the element rests where it was dropped.
    Snapper(cameraPosition(), (*rTransform).position());
}

void DragAndDrop::Snapper(Vec3 origin, Vec3 destination) {
    const Vec3 d = destination - origin;
    const float lineLength = glm::length(d);
    const SceneObject* best = nullptr;
    float bestDistance = std::numeric_limits<float>::max();
    for (const Handle<SceneObject>& marker : (*controller).getPointCloud()) {
        const SceneObject* m = marker.get();
        // Entries can be empty when their marker has been destroyed, so they are skipped.
        if (!m) {
            continue;
        }
        const Vec3 p = m->transform().position();
        // The distance from p to the line through origin and destination, which extends both
        // ways. With a zero-length d it is not a number and never wins.
        const float distance = glm::length(glm::cross(origin - p, d)) / lineLength;
        if (distance < bestDistance) {
            best = m;
            bestDistance = distance;
        }
    }
    if (!best) {
        return;
    }
    const Vec3 q = best->transform().position();
    // Places the element at once, without waiting for the next update.
    placeOnLine(origin, q);
    anchor = q;
    isAnchored = true;
}

void DragAndDrop::placeOnLine(Vec3 origin, Vec3 target) {
    // Only the direction to the target counts: from (0,0,0), targets at (0,0,5) and (0,0,50) both
    // put the element at (0,0,100), which looks the same from the camera.
    const Vec3 u = math::normalizedOrZero(target - origin);
    // A target at the camera gives no direction; the element then stays where it is.
    if (u == Vec3(0.0f)) {
        return;
    }
    (*rTransform).setPosition(origin + kAnchorDistance * u);
}

CanvasGroup& DragAndDrop::canvasGroup() {
    if (auto* group = sceneObject().getComponent<CanvasGroup>()) {
        return *group;
    }
    return sceneObject().addComponent<CanvasGroup>();
}

Vec3 DragAndDrop::cameraPosition() const {
    const Camera* camera = scene().mainCamera();
    if (!camera) {
        throw MissingObjectError("DragAndDrop on \"" + sceneObject().name() +
                                 "\": the scene has no main camera");
    }
    return camera->transform().position();
}

} // namespace flowlens
