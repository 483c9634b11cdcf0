#pragma once
// A feature point of the simulated room. Owned by SimulatedArWorld.
#include "platform/services/ArService.h"

namespace flowlens {

class SimulatedFeaturePoint final : public ArFeaturePoint {
public:
    explicit SimulatedFeaturePoint(Vec3 position) : m_position(position) {}

    TrackingState trackingState() const override { return m_state; }
    Pose pose() const override { return Pose{m_position, math::identity()}; }

private:
    friend class SimulatedArWorld;

    Vec3 m_position;
    TrackingState m_state = TrackingState::Paused;
};

} // namespace flowlens
