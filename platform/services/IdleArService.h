#pragma once
// An AR service that knows nothing: it never tracks, reports no camera, images, planes or
// points, and keeps anchors at the pose they were created at, stopped. The base of doubles that
// serve only part of the data (a point cloud, a camera picture), and a service for a run without
// tracking.
//
// Thread: frame thread only.
#include "platform/core/Errors.h"
#include "platform/services/ArService.h"

#include <algorithm>
#include <string>

namespace flowlens {

class IdleArService : public ArService {
public:
    void update(const ArFrameContext&) override {}
    std::optional<ArCameraState> camera() const override { return std::nullopt; }
    bool isTracking() const override { return false; }
    void getUpdatedImages(std::vector<Handle<ArImage>>& out) const override { out.clear(); }
    using ArService::createAnchor;
    ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) override {
        if (!trackable) {
            throw NullReferenceError("Cannot create an anchor: the trackable is empty or gone");
        }
        m_anchors.push_back({++m_lastId, pose});
        return m_lastId;
    }
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override {
        for (const auto& [known, pose] : m_anchors) {
            if (known == id) {
                return ArAnchorState{pose, TrackingState::Stopped};
            }
        }
        return std::nullopt;
    }
    void destroyAnchor(ArAnchorId id) override {
        std::erase_if(m_anchors, [id](const auto& entry) { return entry.first == id; });
    }
    void getPlanes(std::vector<Handle<ArPlane>>& out) const override { out.clear(); }
    void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const override { out.clear(); }
    int pointCloudCount() const override { return 0; }
    Vec3 pointCloudPoint(int index) const override {
        throw IndexError("Point cloud index " + std::to_string(index) +
                         " is out of range (0 points)");
    }
    std::optional<ArHit> hitTestPlanes(const Ray&) const override { return std::nullopt; }

private:
    std::vector<std::pair<ArAnchorId, Pose>> m_anchors;
    ArAnchorId m_lastId = 0;
};

} // namespace flowlens
