#pragma once
// The pose of a scene object: local position, rotation and scale relative to its parent, and the
// world pose derived from them. Part of its SceneObject (same lifetime); refer to it through a
// Handle<SceneObject>.
#include "platform/core/Math.h"

namespace flowlens {

class SceneObject;

enum class KeepWorldPose { Yes, No };

class Transform {
public:
    explicit Transform(SceneObject& owner) : m_owner(&owner) {}

    SceneObject& sceneObject() const { return *m_owner; }

    Vec3 localPosition() const { return m_localPosition; }
    void setLocalPosition(Vec3 p) { m_localPosition = p; }
    Quat localRotation() const { return m_localRotation; }
    void setLocalRotation(Quat q) { m_localRotation = q; }
    Vec3 localScale() const { return m_localScale; }
    void setLocalScale(Vec3 s) { m_localScale = s; }

    // World pose. Setting it changes the local pose so that the world pose is the given one.
    Vec3 position() const;
    void setPosition(Vec3 world);
    Quat rotation() const;
    void setRotation(Quat world);
    // The world rotation as Euler angles, each in [0, 360) (see Math.h).
    Vec3 eulerAngles() const;
    void setEulerAngles(Vec3 degrees);
    // The product of the local scales up the hierarchy (exact without rotated, non-uniform
    // parents).
    Vec3 lossyScale() const;

    Vec3 right() const { return math::right(rotation()); }
    Vec3 up() const { return math::up(rotation()); }
    Vec3 forward() const { return math::forward(rotation()); }

    // Turns the object so that its forward points at `target`, with `up` as the up direction.
    void lookAt(Vec3 target, Vec3 up = Vec3(0, 1, 0));

    Mat4 localMatrix() const;
    Mat4 localToWorldMatrix() const;
    Vec3 transformPoint(Vec3 local) const;
    Vec3 inverseTransformPoint(Vec3 world) const;

    // Parent and children live in the SceneObject; these forward to it for convenience.
    Transform* parent() const;
    int childCount() const;
    Transform& child(int index) const;

private:
    SceneObject* m_owner;
    Vec3 m_localPosition{0.0f};
    Quat m_localRotation = math::identity();
    Vec3 m_localScale{1.0f};
};

} // namespace flowlens
