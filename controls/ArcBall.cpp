/*
 * Each frame turns the drag amounts into a step along the camera's right and up axes, then
 * projects the result back onto the sphere. The axes are rebuilt from the new direction and
 * carried over to the next frame. Position is read back from the transform, so a move made
 * elsewhere changes the direction.
 */
#include "controls/ArcBall.h"

#include "platform/engine/Engine.h"
#include "platform/services/Input.h"

#include <algorithm>

namespace flowlens {

namespace {

constexpr float kDecay = 0.2f;
constexpr float kDragGain = 0.25f;
constexpr float kZoomStep = 1.1f;
constexpr float kSmoothing = 0.1f;

} // namespace

void ArcBall::start() {
    transform().setPosition(Vec3(radius, 0.0f, 0.0f));
}

void ArcBall::update() {
    const Input& input = engine().input();
    newPosition = transform().position();

    if (input.mouseButton()) {
        mouseX = input.axis("Mouse X");
        mouseZ = input.axis("Mouse Y");
    } else {
        mouseX = mouseX + (0.0f - mouseX) * kDecay;
        mouseZ = mouseZ + (0.0f - mouseZ) * kDecay;
    }

    // Each product is taken from left to right, as the float results depend on the order.
    for (int c = 0; c < 3; ++c) {
        newPosition[c] +=
            right[c] * mouseX * radius * kDragGain - up[c] * mouseZ * radius * kDragGain;
    }
    newPosition = math::normalizedOrZero(newPosition);

    // The old up gives right, and right gives the new up, so both end perpendicular to the new
    // direction.
    right = glm::cross(up, newPosition);
    up = glm::cross(newPosition, right);
    right = math::normalizedOrZero(right);
    up = math::normalizedOrZero(up);

    if (input.axis("Mouse ScrollWheel") > 0.0f) {
        targetRadius = std::max(targetRadius / kZoomStep, minRadius);
    } else if (input.axis("Mouse ScrollWheel") < 0.0f) {
        targetRadius = std::min(targetRadius * kZoomStep, maxRadius);
    }
    // With the default values the distance runs 5, 5.3, 5.57 towards 8.
    radius = radius + (targetRadius - radius) * kSmoothing;

    newPosition = math::normalizedOrZero(newPosition);
    transform().setPosition(newPosition * radius);
    transform().lookAt(Vec3(0.0f), up);
}

} // namespace flowlens
