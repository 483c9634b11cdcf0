/*
 * Builds and takes apart rotations and transforms in which z is forward and y is up. Euler angles
 * are in degrees and turn about z first, then x, then y; toEuler undoes that order. The rotation
 * builders rely on normalizedOrZero returning exact zero for a direction too short to use, and
 * answer it with the identity.
 */
#include "platform/core/Math.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace flowlens::math {

Vec3 normalizedOrZero(Vec3 v) {
    const float length = glm::length(v);
    // Written as a negation so that a NaN length also gives zero.
    if (!(length > kNormalizeEpsilon)) {
        return Vec3(0.0f);
    }
    return v / length;
}

Quat angleAxis(float degrees, Vec3 axis) {
    const Vec3 unit = normalizedOrZero(axis);
    if (unit == Vec3(0.0f)) {
        return identity();
    }
    return glm::angleAxis(glm::radians(degrees), unit);
}

Quat fromEuler(Vec3 degrees) {
    const Quat qx = angleAxis(degrees.x, Vec3(1, 0, 0));
    const Quat qy = angleAxis(degrees.y, Vec3(0, 1, 0));
    const Quat qz = angleAxis(degrees.z, Vec3(0, 0, 1));
    return qy * qx * qz;
}

float wrapDegrees(float degrees) {
    float a = std::fmod(degrees, 360.0f);
    if (a < 0.0f) {
        a += 360.0f;
    }
    // A tiny negative such as -1e-6 rounds to exactly 360 after the addition; this keeps the
    // result below 360.
    if (a >= 360.0f) {
        a = 0.0f;
    }
    return a;
}

Vec3 toEuler(Quat q) {
    // For R = Ry(y) · Rx(x) · Rz(z): R12 = −sin x, R02 = sin y cos x, R22 = cos y cos x,
    // R10 = cos x sin z, R11 = cos x cos z (row, column). GLM stores columns: m[col][row].
    const glm::mat3 m = glm::mat3_cast(glm::normalize(q));
    const float r12 = m[2][1];
    // Rounding can push the sine just past 1, where asin gives NaN.
    const float sinX = glm::clamp(-r12, -1.0f, 1.0f);
    float x = std::asin(sinX);
    float y = 0.0f;
    float z = 0.0f;
    // Near x = 90 only y - z can be recovered: (90, 50, 20) reads back as (90, 30, 0).
    if (std::abs(sinX) < 0.9999995f) {
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    } else {
        // Gimbal lock: the z turn is folded into y.
        y = std::atan2(-m[0][2], m[0][0]);
        z = 0.0f;
    }
    return Vec3(wrapDegrees(glm::degrees(x)), wrapDegrees(glm::degrees(y)),
                wrapDegrees(glm::degrees(z)));
}

Quat fromToRotation(Vec3 from, Vec3 to) {
    const Vec3 a = normalizedOrZero(from);
    const Vec3 b = normalizedOrZero(to);
    if (a == Vec3(0.0f) || b == Vec3(0.0f)) {
        return identity();
    }
    const float cosine = glm::dot(a, b);
    if (cosine >= 1.0f - 1e-6f) {
        return identity();
    }
    if (cosine <= -1.0f + 1e-6f) {
        // Opposite directions have no usable cross product, so take up made perpendicular to a, or
        // z when a is nearly vertical.
        Vec3 axis = Vec3(0, 1, 0) - a * glm::dot(Vec3(0, 1, 0), a);
        if (glm::length(axis) < 1e-3f) {
            axis = Vec3(0, 0, 1) - a * glm::dot(Vec3(0, 0, 1), a);
        }
        return glm::angleAxis(glm::pi<float>(), glm::normalize(axis));
    }
    const Vec3 axis = glm::cross(a, b);
    // s is twice the cosine of the half angle: at 90 degrees s = 1.414, giving w = 0.707.
    const float s = std::sqrt((1.0f + cosine) * 2.0f);
    return glm::normalize(Quat(s * 0.5f, axis.x / s, axis.y / s, axis.z / s));
}

Quat lookRotation(Vec3 forward, Vec3 upDirection) {
    const Vec3 z = normalizedOrZero(forward);
    if (z == Vec3(0.0f)) {
        return identity();
    }
    const Vec3 x = normalizedOrZero(glm::cross(upDirection, z));
    if (x == Vec3(0.0f)) {
        return fromToRotation(Vec3(0, 0, 1), z);
    }
    const Vec3 y = glm::cross(z, x);
    glm::mat3 m(1.0f);
    m[0] = x;
    m[1] = y;
    m[2] = z;
    return glm::normalize(glm::quat_cast(m));
}

Mat4 trs(Vec3 position, Quat rotation, Vec3 scale) {
    // Scaling the columns applies scale before rotation; translation comes last.
    Mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = Vec4(position, 1.0f);
    return m;
}

} // namespace flowlens::math
