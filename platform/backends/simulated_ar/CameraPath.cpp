/*
 * Turns a camera's keyframes into one pose for a given time. poseAt wraps or clamps the time,
 * finds the keyframes around it and blends them, with lookingAt turning each look-at point into a
 * rotation first.
 */
#include "platform/backends/simulated_ar/CameraPath.h"

#include <cmath>

namespace flowlens {

Quat CameraPath::lookingAt(Vec3 position, Vec3 lookAt) {
    return math::lookRotation(lookAt - position, Vec3(0, 1, 0));
}

Pose CameraPath::poseAt(const EnvironmentCamera& camera, double time) {
    const auto& path = camera.path;
    if (path.empty()) {
        return Pose{};
    }
    auto poseOf = [](const CameraKeyframe& k) {
        return Pose{k.position, lookingAt(k.position, k.lookAt)};
    };
    const double first = path.front().time;
    const double last = path.back().time;
    // Wrapping comes before the clamps below, which would otherwise hold the last keyframe. With
    // keyframes from 1 s to 5 s, time 7 becomes 1 + fmod(6, 4) = 3.
    if (camera.loop && last > first && time > last) {
        time = first + std::fmod(time - first, last - first);
    }
    if (time <= first) {
        return poseOf(path.front());
    }
    if (time >= last) {
        return poseOf(path.back());
    }
    for (std::size_t i = 1; i < path.size(); ++i) {
        const CameraKeyframe& a = path[i - 1];
        const CameraKeyframe& b = path[i];
        // The first keyframe not before the time ends the segment, so keyframes must be in time
        // order.
        if (time > b.time) {
            continue;
        }
        const double span = static_cast<double>(b.time) - a.time;
        const float f = span > 0.0 ? static_cast<float>((time - a.time) / span) : 1.0f;
        Pose p;
        p.position = glm::mix(a.position, b.position, f);
        p.rotation = glm::normalize(
            glm::slerp(lookingAt(a.position, a.lookAt), lookingAt(b.position, b.lookAt), f));
        return p;
    }
    return poseOf(path.back());
}

} // namespace flowlens
