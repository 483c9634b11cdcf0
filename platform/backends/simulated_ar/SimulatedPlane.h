/*
 * Presents one plane of the simulated room through the ArPlane interface: the geometry is read
 * from the room's description on request, and the tracking state is kept here.
 */
#pragma once
// A detected plane of the simulated room. Owned by SimulatedArWorld.
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/services/ArService.h"

namespace flowlens {

class SimulatedPlane final : public ArPlane {
public:
    explicit SimulatedPlane(const EnvironmentPlane& plane) : m_plane(&plane) {}

    TrackingState trackingState() const override { return m_state; }
    Pose centerPose() const override { return m_plane->center; }
    float extentX() const override { return m_plane->extentX; }
    float extentZ() const override { return m_plane->extentZ; }
    std::vector<Vec2> polygon() const override { return m_plane->polygon; }

    const EnvironmentPlane& plane() const { return *m_plane; }

private:
    friend class SimulatedArWorld;

    // Borrowed, not copied: the EnvironmentPlane has to outlive this object and stay at the same
    // address.
    const EnvironmentPlane* m_plane;
    TrackingState m_state = TrackingState::Paused;
};

} // namespace flowlens
