#pragma once
// Sampling decoded animation channels, and the playback rule of the Animator component. The
// engine's Animator applies these each frame; they are pure functions, safe from any thread.
#include "platform/assets/gltf/GltfDocument.h"

#include <glm/glm.hpp>

namespace flowlens::gltf {

// The channel's value at time `t` seconds, in engine axes: x, y, z for translation and scale
// (w is 0), a unit quaternion as x, y, z, w for rotation. Before the first key the first value
// holds, after the last key the last. STEP holds a key's value up to the next key; LINEAR
// interpolates (rotations along the shorter arc); CUBICSPLINE follows glTF's Hermite rule.
// A channel without keys gives (0, 0, 0, 0).
glm::vec4 sampleChannel(const AnimationChannel& channel, float t);

// The Animator's playback rule: each frame the time advances by deltaTime x speed (the
// "AnimationSpeed" parameter) and wraps at both ends into [0, duration): a speed of 0 holds the
// time, a negative speed plays backwards. A duration of 0 or less gives 0.
float advanceAnimationTime(float time, float deltaTime, float speed, float duration);

} // namespace flowlens::gltf
