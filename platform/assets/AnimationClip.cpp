/*
 * Evaluates keyframed channels: one function finds the latest key of a clip, the other
 * interpolates a single channel at a given time. They share no state, so a caller can wrap its
 * clock by the duration and pass the result on to sampling.
 */
#include "platform/assets/AnimationClip.h"

#include <algorithm>

namespace flowlens {

float AnimationClip::duration() const {
    float d = 0.0f;
    for (const auto& c : channels) {
        if (!c.times.empty()) {
            d = std::max(d, c.times.back());
        }
    }
    return d;
}

void AnimationClip::sample(const AnimationChannel& channel, float t, float out[4]) {
    const std::size_t width = channel.path == AnimationPath::Rotation ? 4 : 3;
    const std::size_t keys = channel.times.size();
    // `out` stays untouched here, so the caller's initial values stand for a channel without keys
    // or with too few values.
    if (keys == 0 || channel.values.size() < keys * width) {
        return;
    }
    auto value = [&](std::size_t key, std::size_t i) { return channel.values[key * width + i]; };
    if (t <= channel.times.front() || keys == 1) {
        for (std::size_t i = 0; i < width; ++i) {
            out[i] = value(0, i);
        }
        return;
    }
    if (t >= channel.times.back()) {
        for (std::size_t i = 0; i < width; ++i) {
            out[i] = value(keys - 1, i);
        }
        return;
    }
    // Finds the first key later than t. The returns above leave t strictly inside the key range,
    // so both neighbours exist: times 0, 1, 2 with t = 1 give k1 = 2 and k0 = 1.
    const auto upper = std::upper_bound(channel.times.begin(), channel.times.end(), t);
    const std::size_t k1 = static_cast<std::size_t>(upper - channel.times.begin());
    const std::size_t k0 = k1 - 1;
    if (channel.interpolation == Interpolation::Step) {
        for (std::size_t i = 0; i < width; ++i) {
            out[i] = value(k0, i);
        }
        return;
    }
    const float span = channel.times[k1] - channel.times[k0];
    const float f = span > 0.0f ? (t - channel.times[k0]) / span : 0.0f;
    if (channel.path == AnimationPath::Rotation) {
        // The constructor takes w first, while the channel stores it last.
        const Quat a(value(k0, 3), value(k0, 0), value(k0, 1), value(k0, 2));
        const Quat b(value(k1, 3), value(k1, 0), value(k1, 1), value(k1, 2));
        const Quat q = glm::slerp(a, b, f);
        out[0] = q.x;
        out[1] = q.y;
        out[2] = q.z;
        out[3] = q.w;
        return;
    }
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = value(k0, i) + (value(k1, i) - value(k0, i)) * f;
    }
}

} // namespace flowlens
