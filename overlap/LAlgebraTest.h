#pragma once
// LAlgebraTest: a development aid for the placement's line-and-plane intersection. Every frame
// it takes the world positions a = p1, b = p2 and o = its own object, and n = its own right
// direction, and puts an instance of `target` at
//
//     t = −((b.x − a.x) n.x + (b.z − a.z) n.z) / ((b.x − o.x) n.x + (b.z − o.z) n.z)
//     I = (b.x + (b.x − o.x) t, a.y, b.z + (b.z − o.z) t),
//
// the same construction the overlap placement uses with o as the camera and n as its viewing
// direction. The construction is drawn by gizmoSegments().
//
// Undefined cases: when n has no x component the trace `hPlane` (and so `endPoint`) is not
// defined and keeps its last value, which the red line then omits; when the denominator of t is
// zero (or t is not finite) the frame neither creates nor moves the marker.
//
// Failure: an empty `p1`, `p2` or `target` is a NullReferenceError that ends the frame's hook
// (the engine logs it). Ownership: the marker instance is a root of the scene, created once and
// then only moved; it is created again if something destroys it. Thread: frame thread.
#include "overlap/DebugSegment.h"
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

#include <vector>

namespace flowlens {

class LAlgebraTest : public ComponentOf<LAlgebraTest> {
private:
    // Given by the scene author (see the setters): the two points and the marker's template.
    Handle<SceneObject> p1;
    Handle<SceneObject> p2;
    Handle<SceneObject> target;

public:
    // The own right direction, taken every frame.
    Vec3 normal{0.0f};
    // The unit horizontal direction square to the horizontal part of `normal`.
    Vec3 hPlane{0.0f};
    // p1's position + 25 × hPlane.
    Vec3 endPoint{0.0f};
    // The instance of `target`, created on first need.
    Handle<SceneObject> targetInstance;

    void setP1(Handle<SceneObject> object) { p1 = std::move(object); }
    void setP2(Handle<SceneObject> object) { p2 = std::move(object); }
    void setTarget(Handle<SceneObject> tmpl) { target = std::move(tmpl); }

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(p1, p2, target, targetInstance);
    }

    // The construction as coloured lines, in drawing order: black from the own position to p1
    // and to p2, red from p1 to `endPoint` (omitted while `hPlane` is undefined), cyan from the
    // own position along 25 × the unit `normal` (omitted before `normal` is first taken). Lines
    // to a point whose object is gone are left out.
    std::vector<DebugSegment> gizmoSegments() const;

    // Vector operations of the construction, on vectors of three 32-bit floats.
    static Vec3 GetDirectionVector(Vec3 origin, Vec3 destination) { return origin - destination; }
    static float GetMagnitude(Vec3 vector);
    // Divided by its length, without a guard for length zero.
    static Vec3 normalize(Vec3 vector) { return vector / GetMagnitude(vector); }

private:
    bool m_hPlaneDefined = false;
};

} // namespace flowlens
