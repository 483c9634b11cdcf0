#pragma once
// A marker image of the simulated room, as the service reports it. Owned by SimulatedArWorld;
// its state is changed by the world's update only.
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/services/ArService.h"

namespace flowlens {

class SimulatedImage final : public ArImage {
public:
    explicit SimulatedImage(const EnvironmentMarker& marker) : m_marker(&marker) {}

    TrackingState trackingState() const override { return m_state; }
    int databaseIndex() const override { return m_marker->databaseIndex; }
    Pose centerPose() const override { return m_marker->pose; }
    float extentX() const override { return m_marker->width; }

    const EnvironmentMarker& marker() const { return *m_marker; }

private:
    friend class SimulatedArWorld;

    const EnvironmentMarker* m_marker;
    // Never seen in this session reads as Stopped (the service has reported nothing about it).
    TrackingState m_state = TrackingState::Stopped;
    bool m_changed = false;
    bool m_stopRequested = false;
    // Set by a stop: the image stays stopped while it is still in view.
    bool m_stopLatched = false;
};

} // namespace flowlens
