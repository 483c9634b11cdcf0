#pragma once
// Math types and the engine's conventions, in 32-bit floats (GLM underneath).
//
// Frame: left-handed, x right, y up, z forward; a rotation's forward is rotation·(0, 0, 1).
// Quaternion arithmetic is the usual one: a turn of 90° about y takes x to −z.
// Euler angles are in degrees and are composed as a turn about the fixed z axis, then about the
// fixed x axis, then about the fixed y axis (q = qy · qx · qz); they are read back in [0, 360).
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <string>

namespace flowlens {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

// A colour: red, green, blue, alpha as 32-bit floats, normally from 0 to 1.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
};

// An axis-aligned rectangle: position of its lower-left corner and its size.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// A half-line in world space (a camera's ray through a screen point, an AR hit test's query).
struct Ray {
    Vec3 origin{0.0f};
    Vec3 direction{0.0f, 0.0f, 1.0f}; // unit length
};

// A position and a rotation in world space (AR trackables and anchors, camera poses).
struct Pose {
    Vec3 position{0.0f};
    Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

namespace math {

constexpr float kNormalizeEpsilon = 0.00001f;

inline Quat identity() {
    return Quat(1.0f, 0.0f, 0.0f, 0.0f);
}

// The vector divided by its length; a vector of length 0.00001 or less becomes the zero vector.
Vec3 normalizedOrZero(Vec3 v);

// A turn of `degrees` about `axis` (which need not be normalised; a zero axis gives identity).
Quat angleAxis(float degrees, Vec3 axis);

// Euler angles in degrees, composed about fixed z, then x, then y.
Quat fromEuler(Vec3 degrees);
// The angles that fromEuler turns back into `q`, each in [0, 360).
Vec3 toEuler(Quat q);

// The rotation whose forward (z) is `forward` and whose up lies in the plane of `forward` and
// `up`. A zero forward gives identity; an up parallel to forward falls back to the shortest arc
// from (0, 0, 1) to forward.
Quat lookRotation(Vec3 forward, Vec3 up = Vec3(0, 1, 0));

// The shortest-arc rotation taking direction `from` onto direction `to`. For opposite
// directions the half turn is about the axis nearest to world up that is square to `from`
// (for x onto −x: a half turn about y, which keeps a placed model upright). A zero vector gives
// identity.
Quat fromToRotation(Vec3 from, Vec3 to);

inline Vec3 right(Quat q) {
    return q * Vec3(1, 0, 0);
}
inline Vec3 up(Quat q) {
    return q * Vec3(0, 1, 0);
}
inline Vec3 forward(Quat q) {
    return q * Vec3(0, 0, 1);
}

// Translation · rotation · scale.
Mat4 trs(Vec3 position, Quat rotation, Vec3 scale);

// Degrees to the range [0, 360).
float wrapDegrees(float degrees);

} // namespace math
} // namespace flowlens
