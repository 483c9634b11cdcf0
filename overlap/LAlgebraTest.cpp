/*
 * Recomputes in each update where the line from this object through p2 meets a vertical plane
 * through p1, and keeps a marker at that spot. update() leaves its intermediate vectors in
 * members, and gizmoSegments() only reads them, so the drawn lines show the state of the last
 * update.
 */
#include "overlap/LAlgebraTest.h"

#include "platform/engine/Scene.h"

#include <cmath>

namespace flowlens {

namespace {

constexpr float kLineLength = 25.0f;
constexpr Color kBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Color kRed{1.0f, 0.0f, 0.0f, 1.0f};
constexpr Color kCyan{0.0f, 1.0f, 1.0f, 1.0f};

} // namespace

float LAlgebraTest::GetMagnitude(Vec3 vector) {
    return std::sqrt(vector.x * vector.x + vector.y * vector.y + vector.z * vector.z);
}

void LAlgebraTest::update() {
    const Vec3 a = p1->transform().position();
    const Vec3 b = p2->transform().position();
    const Vec3 o = transform().position();
    normal = transform().right();

    // Only divided when defined: a zero x component has no slope.
    const float k = normal.x != 0.0f ? -normal.z / normal.x : 0.0f;
    // A tiny x component can overflow the quotient, so the result is checked as well. For a normal
    // of (1, 0, 1), k is −1 and the trace runs along (−1, 0, 1), whose dot product with the normal
    // is zero.
    m_hPlaneDefined = normal.x != 0.0f && std::isfinite(k);
    if (m_hPlaneDefined) {
        hPlane = normalize(Vec3(k, 0.0f, 1.0f));
        endPoint = a + kLineLength * hPlane;
    }

    const Vec3 n = normal;
    const float denominator = (b.x - o.x) * n.x + (b.z - o.z) * n.z;
    if (denominator == 0.0f) {
        return;
    }
    const float t = -((b.x - a.x) * n.x + (b.z - a.z) * n.z) / denominator;
    if (!std::isfinite(t)) {
        return;
    }
    const Vec3 intersection(b.x + (b.x - o.x) * t, a.y, b.z + (b.z - o.z) * t);
    if (!targetInstance) {
        targetInstance =
            Handle<SceneObject>(scene().instantiate(*target, intersection, math::identity()));
    } else {
        targetInstance->transform().setPosition(intersection);
    }
}

std::vector<DebugSegment> LAlgebraTest::gizmoSegments() const {
    std::vector<DebugSegment> lines;
    // Without an object there is no transform to read the own position from.
    if (!hasSceneObject()) {
        return lines;
    }
    const Vec3 own = transform().position();
    if (p1) {
        lines.push_back({own, p1->transform().position(), kBlack});
    }
    if (p2) {
        lines.push_back({own, p2->transform().position(), kBlack});
    }
    if (p1 && m_hPlaneDefined) {
        lines.push_back({p1->transform().position(), endPoint, kRed});
    }
    // Before the first update the normal is zero, and normalize() would divide by that length.
    if (GetMagnitude(normal) > 0.0f) {
        lines.push_back({own, own + kLineLength * normalize(normal), kCyan});
    }
    return lines;
}

} // namespace flowlens
