/*
 * Derives world poses from local ones on demand. Nothing is cached: a world query recurses through
 * the owner's parents to the root, so a change to an ancestor shows at once and the cost grows
 * with depth. The world setters convert into the parent's space and store only local values.
 */
#include "platform/engine/Transform.h"

#include "platform/engine/SceneObject.h"

namespace flowlens {

Transform* Transform::parent() const {
    SceneObject* p = m_owner->parent();
    return p ? &p->transform() : nullptr;
}

int Transform::childCount() const {
    return m_owner->childCount();
}

Transform& Transform::child(int index) const {
    return m_owner->child(index).transform();
}

Mat4 Transform::localMatrix() const {
    return math::trs(m_localPosition, m_localRotation, m_localScale);
}

Mat4 Transform::localToWorldMatrix() const {
    const Transform* p = parent();
    return p ? p->localToWorldMatrix() * localMatrix() : localMatrix();
}

Vec3 Transform::position() const {
    const Transform* p = parent();
    return p ? p->transformPoint(m_localPosition) : m_localPosition;
}

void Transform::setPosition(Vec3 world) {
    const Transform* p = parent();
    m_localPosition = p ? p->inverseTransformPoint(world) : world;
}

Quat Transform::rotation() const {
    const Transform* p = parent();
    return p ? p->rotation() * m_localRotation : m_localRotation;
}

void Transform::setRotation(Quat world) {
    const Transform* p = parent();
    // With the parent turned 90 degrees about y and a requested world turn of 120 about y, 30 is
    // stored. Normalizing keeps rounding errors from building up over repeated calls.
    m_localRotation = p ? glm::normalize(glm::inverse(p->rotation()) * world) : world;
}

Vec3 Transform::eulerAngles() const {
    return math::toEuler(rotation());
}

void Transform::setEulerAngles(Vec3 degrees) {
    setRotation(math::fromEuler(degrees));
}

Vec3 Transform::lossyScale() const {
    const Transform* p = parent();
    return p ? p->lossyScale() * m_localScale : m_localScale;
}

void Transform::lookAt(Vec3 target, Vec3 upDirection) {
    setRotation(math::lookRotation(target - position(), upDirection));
}

Vec3 Transform::transformPoint(Vec3 local) const {
    return Vec3(localToWorldMatrix() * Vec4(local, 1.0f));
}

Vec3 Transform::inverseTransformPoint(Vec3 world) const {
    // Needs an invertible matrix, so no scale from here up to the root may be 0 on an axis.
    return Vec3(glm::inverse(localToWorldMatrix()) * Vec4(world, 1.0f));
}

} // namespace flowlens
