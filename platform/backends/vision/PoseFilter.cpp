/*
 * Smooths timed poses with a low-pass filter whose cut-off follows the measured speed, so that
 * with positive betas a still pose is steadied and a moving one lags less. The speeds are updated
 * before the pose, because the cut-offs come from them.
 */
#include "platform/backends/vision/PoseFilter.h"

#include <algorithm>
#include <cmath>

namespace flowlens {

namespace {

// The smoothing factor of a first-order low-pass filter with this cut-off over this step.
double alpha(double cutoff, double dt) {
    // A cut-off of 1 Hz and a step of 1/30 s give tau of about 0.159 and a factor of about 0.17.
    const double tau = 1.0 / (2.0 * 3.14159265358979323846 * cutoff);
    return 1.0 / (1.0 + tau / dt);
}

} // namespace

void PoseFilter::add(double time, Vec3 position, Quat rotation) {
    if (glm::dot(rotation, m_rotation) < 0.0f) {
        rotation = -rotation; // the same turn, on the near side for slerp
    }
    // The first sample, or a time that does not advance, restarts the filter; otherwise the step
    // dividing below could be zero or negative.
    if (!m_time || time <= *m_time) {
        m_time = time;
        m_position = position;
        m_rotation = rotation;
        m_positionSpeed = 0.0;
        m_rotationSpeed = 0.0;
        return;
    }
    const double dt = time - *m_time;
    m_time = time;

    const double aSpeed = alpha(m_settings.speedCutoff, dt);
    const double positionSpeed = glm::length(position - m_position) / dt;
    // Rounding can push the dot product just past 1, where acos is undefined.
    const double angle =
        2.0 * std::acos(std::clamp(std::abs(static_cast<double>(glm::dot(rotation, m_rotation))),
                                   0.0, 1.0));
    const double rotationSpeed = angle / dt;
    m_positionSpeed += aSpeed * (positionSpeed - m_positionSpeed);
    m_rotationSpeed += aSpeed * (rotationSpeed - m_rotationSpeed);

    const double aPosition =
        alpha(m_settings.minCutoff + m_settings.positionBeta * m_positionSpeed, dt);
    const double aRotation =
        alpha(m_settings.minCutoff + m_settings.rotationBeta * m_rotationSpeed, dt);
    m_position += static_cast<float>(aPosition) * (position - m_position);
    m_rotation = glm::normalize(glm::slerp(m_rotation, rotation, static_cast<float>(aRotation)));
}

} // namespace flowlens
