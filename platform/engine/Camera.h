#pragma once
// A perspective camera on a scene object; the main camera is the one the AR view is seen from.
//
// Conventions: the camera looks along its object's forward (+z), y up, x right. Screen points
// are in pixels with the origin at the bottom-left corner; z of a screen point is the distance
// along the camera's forward axis. The pixel size is the engine's screen (1080 × 1920 when the
// engine has no screen service, as a phone in portrait).
#include "platform/core/Math.h"
#include "platform/engine/Component.h"

namespace flowlens {

class Camera : public ComponentOf<Camera> {
public:
    float fieldOfView = 60.0f; // vertical, degrees
    float nearClip = 0.03f;
    float farClip = 1000.0f;
    // Width / height; 0 takes the aspect of the screen.
    float aspect = 0.0f;

    bool isMain() const { return m_main; }
    void setMain(bool main) { m_main = main; }

    Vec2 pixelSize() const;
    float effectiveAspect() const;

    Vec3 worldToScreenPoint(Vec3 world) const;
    Vec3 screenToWorldPoint(Vec3 screen) const;
    // (0, 0) bottom-left to (1, 1) top-right, z unchanged.
    Vec3 viewportToScreenPoint(Vec3 viewport) const;
    Vec3 worldToViewportPoint(Vec3 world) const;
    Ray screenPointToRay(Vec2 screen) const;

    // World → camera space (the camera's inverse world pose, scale ignored).
    Mat4 viewMatrix() const;

private:
    bool m_main = true;
};

} // namespace flowlens
