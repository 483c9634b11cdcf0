/*
 * Works out where a UI element lies from its anchor, pivot, size and ancestors, afresh on each
 * query. canvasPosition() is the base: it gives the pivot's point in canvas units, using the frame
 * from parentFrame(), which recurses through the parents. Screen results multiply that by the
 * canvas's scale, and position() also goes through the camera for a camera-space canvas. The
 * setters work backwards and change only anchoredPosition.
 */
#include "platform/ui/RectTransform.h"

#include "platform/engine/Camera.h"
#include "platform/engine/Scene.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Canvas.h"

namespace flowlens {

namespace {
// Looks at the direct parent only; a parent without a RectTransform is not skipped in favour of a
// higher one.
RectTransform* parentRect(const SceneObject& object) {
    SceneObject* parent = object.parent();
    return parent ? parent->getComponent<RectTransform>() : nullptr;
}
} // namespace

Canvas* RectTransform::canvas() const {
    // Starts at the element itself, so a canvas finds itself and a nested canvas hides the outer
    // one.
    for (SceneObject* o = &sceneObject(); o; o = o->parent()) {
        if (auto* c = o->getComponent<Canvas>()) {
            return c;
        }
    }
    return nullptr;
}

float RectTransform::scale() const {
    const Canvas* c = canvas();
    return c ? c->scaleFactor() : 1.0f;
}

Vec2 RectTransform::effectiveSize() const {
    // A canvas covers the whole screen, whatever its authored size.
    if (auto* c = sceneObject().getComponent<Canvas>()) {
        return c->screenPixels() / c->scaleFactor();
    }
    return size;
}

void RectTransform::parentFrame(Vec2& origin, Vec2& parentSize) const {
    // Ends the recursion: a canvas starts at the screen's origin even when it has a parent.
    if (sceneObject().getComponent<Canvas>()) {
        origin = Vec2(0.0f);
        parentSize = effectiveSize();
        return;
    }
    if (RectTransform* parent = parentRect(sceneObject())) {
        parentSize = parent->effectiveSize();
        // Steps back from the parent's pivot to its lower-left corner: a pivot of 0.5 at (300,
        // 400) with size 200 × 100 gives (200, 350).
        origin = parent->canvasPosition() - parent->pivot * parentSize;
        return;
    }
    const Canvas* c = canvas();
    origin = Vec2(0.0f);
    parentSize = c ? c->screenPixels() / c->scaleFactor() : Canvas::kReferenceSize;
}

Vec2 RectTransform::canvasPosition() const {
    Vec2 origin, parentSize;
    parentFrame(origin, parentSize);
    // A canvas's own anchor and anchoredPosition play no part here.
    if (sceneObject().getComponent<Canvas>()) {
        return parentSize * pivot;
    }
    // With origin (200, 350), parent size 200 × 100, anchor (1, 0) and offset (-10, 20) the result
    // is (390, 370).
    return origin + anchor * parentSize + anchoredPosition;
}

Vec2 RectTransform::screenPosition() const {
    return canvasPosition() * scale();
}

Rect RectTransform::screenRect() const {
    const float s = scale();
    const Vec2 sz = effectiveSize();
    const Vec2 lowerLeft = (canvasPosition() - pivot * sz) * s;
    return Rect{lowerLeft.x, lowerLeft.y, sz.x * s, sz.y * s};
}

bool RectTransform::containsScreenPoint(Vec2 p) const {
    const Rect r = screenRect();
    // All four edges count as inside, so a point on an edge shared by two elements lies in both.
    return p.x >= r.x && p.y >= r.y && p.x <= r.x + r.width && p.y <= r.y + r.height;
}

Vec3 RectTransform::localPosition() const {
    const RectTransform* parent = parentRect(sceneObject());
    // Measured from pivot to pivot, not from the parent's corner; without a parent rect, from the
    // canvas origin.
    const Vec2 parentPivot = parent ? parent->canvasPosition() : Vec2(0.0f);
    return Vec3(canvasPosition() - parentPivot, 0.0f);
}

void RectTransform::setLocalPosition(Vec3 local) {
    const RectTransform* parent = parentRect(sceneObject());
    const Vec2 parentPivot = parent ? parent->canvasPosition() : Vec2(0.0f);
    const Vec2 target = parentPivot + Vec2(local);
    // anchoredPosition enters canvasPosition() with factor 1, so adding the missing distance
    // reaches the target without undoing anchor or parent. The z of `local` is ignored.
    anchoredPosition += target - canvasPosition();
}

Vec3 RectTransform::position() const {
    const Vec2 pixel = screenPosition();
    const Canvas* c = canvas();
    if (c && c->renderMode == CanvasRenderMode::CameraSpace && sceneObject().scene()) {
        if (const Camera* camera = sceneObject().scene()->mainCamera()) {
            return camera->screenToWorldPoint(Vec3(pixel, c->planeDistance));
        }
    }
    return Vec3(pixel, 0.0f);
}

void RectTransform::setPosition(Vec3 world) {
    Vec2 pixel(world);
    const Canvas* c = canvas();
    if (c && c->renderMode == CanvasRenderMode::CameraSpace && sceneObject().scene()) {
        if (const Camera* camera = sceneObject().scene()->mainCamera()) {
            pixel = Vec2(camera->worldToScreenPoint(world));
        }
    }
    // Mirrors position(): pixels are divided by the scale to get canvas units before the
    // difference is added. The depth of `world` has been dropped by then.
    anchoredPosition += pixel / scale() - canvasPosition();
}

} // namespace flowlens
