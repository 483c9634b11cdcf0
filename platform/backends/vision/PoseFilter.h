#pragma once
// Smooths a tracked pose over time with a one-euro filter: a low-pass filter whose cut-off
// rises with the speed of the motion, so a still marker's jitter is removed while a moving one
// is followed without visible lag. Position and rotation are filtered separately (the rotation
// by slerp, its speed in radians per second).
//
// Thread: a plain value; one filter per tracked marker.
#include "platform/core/Math.h"

#include <optional>

namespace flowlens {

struct PoseFilterSettings {
    // Cut-off at rest, in hertz: lower removes more jitter, higher lags less.
    double minCutoff = 1.0;
    // How fast the cut-off rises with speed: hertz per (metre per second) and per (radian per
    // second).
    double positionBeta = 40.0;
    double rotationBeta = 10.0;
    // Cut-off of the speed estimate, in hertz.
    double speedCutoff = 1.0;
};

class PoseFilter {
public:
    explicit PoseFilter(PoseFilterSettings settings = {}) : m_settings(settings) {}

    // The filtered pose for a measurement at `time` seconds. The first measurement, or one after
    // reset(), or one that is not later than the previous one, is passed through unchanged.
    void add(double time, Vec3 position, Quat rotation);
    Vec3 position() const { return m_position; }
    Quat rotation() const { return m_rotation; }

    void reset() { m_time.reset(); }

private:
    PoseFilterSettings m_settings;
    std::optional<double> m_time;
    Vec3 m_position{0.0f};
    Quat m_rotation = math::identity();
    double m_positionSpeed = 0.0;
    double m_rotationSpeed = 0.0;
};

} // namespace flowlens
