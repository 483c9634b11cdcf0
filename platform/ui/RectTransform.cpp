/*
 * Resolves a UI element's rectangle by walking up its parents, then converts it to screen pixels
 * or a world position. Every query goes through box(), which starts from the canvas's frame and is
 * recomputed on each call, so nothing needs refreshing after a change. The setters work backwards:
 * they measure how far the pivot is from the target and add that difference to the anchored
 * position.
 */
#include "platform/ui/RectTransform.h"

#include "platform/engine/Camera.h"
#include "platform/engine/Scene.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/Canvas.h"

namespace flowlens {

namespace {
RectTransform* parentRect(const SceneObject& object) {
    SceneObject* parent = object.parent();
    return parent ? parent->getComponent<RectTransform>() : nullptr;
}
} // namespace

RectPlacement RectTransform::placement(bool landscapeCanvas) const {
    if (landscapeCanvas && landscape) {
        return *landscape;
    }
    return RectPlacement{anchor, anchoredPosition, size, stretch};
}

// Must choose the same placement as placement() does, or a setter would change an offset that the
// layout does not read.
Vec2& RectTransform::movedPosition(bool landscapeCanvas) {
    return landscapeCanvas && landscape ? landscape->anchoredPosition : anchoredPosition;
}

Canvas* RectTransform::canvas() const {
    for (SceneObject* o = &sceneObject(); o; o = o->parent()) {
        if (auto* c = o->getComponent<Canvas>()) {
            return c;
        }
    }
    return nullptr;
}

CanvasFrame RectTransform::canvasFrame() const {
    const Canvas* c = canvas();
    return c ? c->frame() : CanvasFrame{};
}

// Recurses until it meets the canvas or a parent without a RectTransform, where the whole frame
// serves as the outer box. In a 1080 × 1920 parent at the origin, anchor (0.5, 1), offset (0,
// -100), size (0, 200), stretch (1, 0) and pivot (0.5, 1) give size 1080 × 200, pivot (540, 1820)
// and origin (0, 1620).
RectTransform::Box RectTransform::box(const CanvasFrame& frame) const {
    // A canvas covers its whole frame, whatever its authored size.
    if (sceneObject().getComponent<Canvas>()) {
        return Box{Vec2(0.0f), frame.size};
    }
    const RectTransform* parent = parentRect(sceneObject());
    const Box outer = parent ? parent->box(frame) : Box{Vec2(0.0f), frame.size};
    const RectPlacement p = placement(frame.landscape);
    const Vec2 sz = p.size + p.stretch * outer.size;
    const Vec2 pivotAt = outer.origin + p.anchor * outer.size + p.anchoredPosition;
    return Box{pivotAt - pivot * sz, sz};
}

Vec2 RectTransform::canvasPosition() const {
    const Box b = box(canvasFrame());
    return b.origin + pivot * b.size;
}

Vec2 RectTransform::screenPosition() const {
    return canvasFrame().toScreen(canvasPosition());
}

Rect RectTransform::screenRect() const {
    const CanvasFrame frame = canvasFrame();
    const Box b = box(frame);
    const Vec2 lowerLeft = frame.toScreen(b.origin);
    const Rect r{lowerLeft.x, lowerLeft.y, b.size.x * frame.scale, b.size.y * frame.scale};
    // Widened only here, after box(), so children keep the unwidened rectangle while hit tests
    // through containsScreenPoint() cover the widened one.
    return bleed ? frame.bleed(r) : r;
}

bool RectTransform::containsScreenPoint(Vec2 p) const {
    const Rect r = screenRect();
    return p.x >= r.x && p.y >= r.y && p.x <= r.x + r.width && p.y <= r.y + r.height;
}

Vec3 RectTransform::localPosition() const {
    const RectTransform* parent = parentRect(sceneObject());
    const Vec2 parentPivot = parent ? parent->canvasPosition() : Vec2(0.0f);
    return Vec3(canvasPosition() - parentPivot, 0.0f);
}

void RectTransform::setLocalPosition(Vec3 local) {
    const RectTransform* parent = parentRect(sceneObject());
    const Vec2 parentPivot = parent ? parent->canvasPosition() : Vec2(0.0f);
    const Vec2 target = parentPivot + Vec2(local);
    // The offset enters the pivot's position one to one, so adding the remaining distance lands on
    // the target whatever the anchor or stretch.
    movedPosition(canvasFrame().landscape) += target - canvasPosition();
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

// Only the point's place on the screen is kept. On a camera-space canvas its depth is dropped, and
// position() then answers at the plane distance.
void RectTransform::setPosition(Vec3 world) {
    Vec2 pixel(world);
    const Canvas* c = canvas();
    if (c && c->renderMode == CanvasRenderMode::CameraSpace && sceneObject().scene()) {
        if (const Camera* camera = sceneObject().scene()->mainCamera()) {
            pixel = Vec2(camera->worldToScreenPoint(world));
        }
    }
    const CanvasFrame frame = canvasFrame();
    movedPosition(frame.landscape) += frame.toUnits(pixel) - canvasPosition();
}

} // namespace flowlens
