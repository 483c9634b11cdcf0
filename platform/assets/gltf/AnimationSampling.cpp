/*
 * Evaluates one animation channel at a given time and advances a looping playback clock.
 * sampleChannel first settles times outside the key range, then finds the two keys around t by
 * binary search and blends them by the channel's interpolation. The search relies on key times
 * that do not decrease, which GlbReader checks while decoding. advanceAnimationTime shares no data
 * with it; its result lies in [0, duration) and can serve as the next t.
 */
#include "platform/assets/gltf/AnimationSampling.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace flowlens::gltf {

namespace {

glm::vec4 asVec4(glm::quat q) {
    return {q.x, q.y, q.z, q.w};
}
glm::quat asQuat(glm::vec4 v) {
    return glm::quat(v.w, v.x, v.y, v.z);
}

// A CUBICSPLINE key takes three entries: in-tangent, value, out-tangent. The value of key 2 is
// therefore entry 7.
glm::vec4 keyValue(const AnimationChannel& channel, std::size_t key) {
    return channel.interpolation == Interpolation::CubicSpline ? channel.values[3 * key + 1]
                                                               : channel.values[key];
}

} // namespace

glm::vec4 sampleChannel(const AnimationChannel& channel, float t) {
    const std::size_t keys = channel.times.size();
    const std::size_t perKey = channel.interpolation == Interpolation::CubicSpline ? 3 : 1;
    if (keys == 0 || channel.values.size() < keys * perKey) {
        return glm::vec4(0.0f);
    }
    // Negated so that a NaN t also lands on the first key instead of reaching the search.
    if (!(t > channel.times.front())) {
        return keyValue(channel, 0);
    }
    if (t >= channel.times.back()) {
        return keyValue(channel, keys - 1);
    }
    // The key k with times[k] <= t < times[k + 1].
    const auto next = std::upper_bound(channel.times.begin(), channel.times.end(), t);
    // t lies past the first key and before the last one here, so k1 is from 1 to keys - 1. Of
    // several keys with the same time, the last becomes k0.
    const std::size_t k1 = static_cast<std::size_t>(next - channel.times.begin());
    const std::size_t k0 = k1 - 1;
    const float dt = channel.times[k1] - channel.times[k0];
    const float u = dt > 0.0f ? (t - channel.times[k0]) / dt : 0.0f;
    const bool rotation = channel.path == AnimationPath::Rotation;

    switch (channel.interpolation) {
    case Interpolation::Step:
        return keyValue(channel, k0);
    case Interpolation::Linear: {
        const glm::vec4 a = channel.values[k0];
        const glm::vec4 b = channel.values[k1];
        if (rotation) {
            return asVec4(glm::normalize(glm::slerp(asQuat(a), asQuat(b), u)));
        }
        return a + (b - a) * u;
    }
    case Interpolation::CubicSpline: {
        const glm::vec4 p0 = channel.values[3 * k0 + 1];
        // Tangents are per second; multiplying by dt fits them to u, which runs from 0 to 1.
        const glm::vec4 m0 = channel.values[3 * k0 + 2] * dt; // out-tangent of k0
        const glm::vec4 p1 = channel.values[3 * k1 + 1];
        const glm::vec4 m1 = channel.values[3 * k1 + 0] * dt; // in-tangent of k1
        const float u2 = u * u, u3 = u2 * u;
        glm::vec4 v = (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * m0 +
                      (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * m1;
        if (rotation) {
            v = asVec4(glm::normalize(asQuat(v)));
        }
        return v;
    }
    }
    return keyValue(channel, k0);
}

float advanceAnimationTime(float time, float deltaTime, float speed, float duration) {
    if (!(duration > 0.0f) || !std::isfinite(duration)) {
        return 0.0f;
    }
    // With a duration of 2, 1.8 + 0.5 wraps to 0.3, and 0.1 - 0.5 leaves -0.4, which the addition
    // below lifts to 1.6.
    float next = std::fmod(time + deltaTime * speed, duration);
    if (!std::isfinite(next)) {
        return 0.0f;
    }
    if (next < 0.0f) {
        next += duration;
    }
    // Adding the duration to a tiny negative value can round to exactly the duration.
    return next >= duration ? 0.0f : next;
}

} // namespace flowlens::gltf
