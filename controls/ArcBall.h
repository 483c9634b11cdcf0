#pragma once
// ArcBall: moves its own object (normally a camera) on a sphere around the world origin and
// keeps it looking at the origin. Dragging with the primary mouse button turns it, with inertia
// after release (the drag amounts shrink to 0.8 per frame); the scroll wheel sets the distance
// it moves to, within [minRadius, maxRadius], approached by a tenth of the rest per frame.
//
// Speeds are per frame: the orbit step does not use the frame time. The centre is always the
// world origin; `target` and `scale` are not read.
//
// Failure: without the engine's input service every frame's hook ends with a MissingObjectError
// that the engine logs. Thread: frame thread.
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"

namespace flowlens {

class ArcBall : public ComponentOf<ArcBall> {
public:
    // The current distance from the origin.
    float radius = 5.0f;
    // The limits of the distance reached by zooming.
    float minRadius = 1.5f;
    float maxRadius = 10.0f;
    // Not read.
    float scale = 0.002f;
    // Not read: the orbit's centre is the world origin.
    Handle<SceneObject> target;

    // Places the object at (radius, 0, 0).
    void start() override;
    // The orbit step.
    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) { visit(target); }

private:
    friend struct ArcBallTestAccess;

    // The distance that `radius` moves towards.
    float targetRadius = 8.0f;
    // The current drag amounts.
    float mouseX = 0.0f;
    float mouseZ = 0.0f;
    // The camera's frame.
    Vec3 up{0.0f, 1.0f, 0.0f};
    Vec3 right{0.0f, 0.0f, 1.0f};
    // Working value of the position.
    Vec3 newPosition{0.0f, 0.0f, 0.0f};
};

} // namespace flowlens
