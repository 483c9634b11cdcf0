/*
 * Maps points between world space, the viewport and screen pixels, and builds rays from that
 * mapping. Both directions use the vertical field of view and effectiveAspect(), so
 * worldToScreenPoint() and screenToWorldPoint() undo each other, up to rounding, for points in
 * front of the camera.
 */
#include "platform/engine/Camera.h"

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/services/Screen.h"

#include <cmath>

namespace flowlens {

Vec2 Camera::pixelSize() const {
    // engine() throws for a camera on a template or on no object, so both are ruled out before it
    // is asked.
    if (hasSceneObject() && sceneObject().scene()) {
        const Engine& e = engine();
        if (e.hasScreenService()) {
            const Screen& screen = e.screen();
            return Vec2(static_cast<float>(screen.width()), static_cast<float>(screen.height()));
        }
    }
    return Vec2(1080.0f, 1920.0f);
}

float Camera::effectiveAspect() const {
    if (aspect > 0.0f) {
        return aspect;
    }
    const Vec2 size = pixelSize();
    // 1080 by 1920 pixels give 0.5625; a height of 0 gives 1 instead of a division by zero.
    return size.y > 0.0f ? size.x / size.y : 1.0f;
}

Mat4 Camera::viewMatrix() const {
    const Transform& t = transform();
    return glm::inverse(math::trs(t.position(), t.rotation(), Vec3(1.0f)));
}

Vec3 Camera::worldToViewportPoint(Vec3 world) const {
    const Vec3 v = Vec3(viewMatrix() * Vec4(world, 1.0f));
    // At 60 degrees tanHalf is about 0.577, so a point 2 ahead and 1.155 up gets ndcY 1 and
    // viewport y 1, the top edge.
    const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
    const float ndcX = (v.x / v.z) / (tanHalf * effectiveAspect());
    const float ndcY = (v.y / v.z) / tanHalf;
    return Vec3((ndcX + 1.0f) * 0.5f, (ndcY + 1.0f) * 0.5f, v.z);
}

Vec3 Camera::worldToScreenPoint(Vec3 world) const {
    return viewportToScreenPoint(worldToViewportPoint(world));
}

Vec3 Camera::viewportToScreenPoint(Vec3 viewport) const {
    const Vec2 size = pixelSize();
    return Vec3(viewport.x * size.x, viewport.y * size.y, viewport.z);
}

Vec3 Camera::screenToWorldPoint(Vec3 screen) const {
    const Vec2 size = pixelSize();
    const float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
    const float ndcX = screen.x / size.x * 2.0f - 1.0f;
    const float ndcY = screen.y / size.y * 2.0f - 1.0f;
    const Vec3 local(ndcX * tanHalf * effectiveAspect() * screen.z, ndcY * tanHalf * screen.z,
                     screen.z);
    const Transform& t = transform();
    return t.position() + t.rotation() * local;
}

Ray Camera::screenPointToRay(Vec2 screen) const {
    const Vec3 origin = transform().position();
    // Any positive depth gives the same direction; at depth 0 the point would be the origin
    // itself, with nothing to normalise.
    const Vec3 onPlane = screenToWorldPoint(Vec3(screen, 1.0f));
    return Ray{origin, glm::normalize(onPlane - origin)};
}

} // namespace flowlens
