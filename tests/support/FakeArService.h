#pragma once
// A scriptable AR tracking service for unit tests: the test sets the tracking status, marker
// images and their tracking states, planes, feature points, the point cloud and the camera
// pose between frames, and the double serves them through the ArService interface as a real
// service would in step 0 of each frame. It is a data source only: the engine's anchor system
// moves the anchors' objects and switches their children, as for every backend.
//
// What update() does, in this order:
//   1. applies the image states set since the last frame: an image whose state changed, and an
//      image asked for with reportImageAgain(), goes into this frame's list of updated images
//      (in the order of the calls; an image reported again appears once per call);
//   2. works out every anchor's pose and state: an anchor follows its trackable's pose (keeping
//      the offset it had from the trackable at creation) and has its trackable's state; an
//      anchor on a removed trackable stays where it was and is stopped;
//   3. takes the point cloud last set as this frame's.
// The camera pose, once set, is reported from then on (with no projection: the main camera
// keeps its own).
// Images are processed whether or not the service is tracking; a component that asks only while
// tracking misses the changes of frames it did not ask in, as with a real service.
//
// New images start stopped (not seen yet) and are reported only once the test changes their
// state; planes and feature points start tracking, and their states (set on the record) take
// effect at once.
//
// Ownership: the double owns its records (handles to them read empty once removed).
// Thread: frame thread only.
#include "platform/core/Math.h"
#include "platform/services/ArService.h"

#include <memory>
#include <optional>
#include <vector>

namespace flowlens::test {

class FakeArImage final : public ArImage {
public:
    FakeArImage(int databaseIndex, float physicalWidth, Pose centre)
        : m_index(databaseIndex), m_width(physicalWidth), m_centre(centre) {}

    TrackingState trackingState() const override { return m_state; }
    int databaseIndex() const override { return m_index; }
    Pose centerPose() const override { return m_centre; }
    float extentX() const override { return m_width; }

    // Immediate: the pose and width a component reads from now on.
    void setCenterPose(Pose centre) { m_centre = centre; }
    void setExtentX(float width) { m_width = width; }

private:
    friend class FakeArService;
    int m_index;
    float m_width;
    Pose m_centre;
    TrackingState m_state = TrackingState::Stopped;
    TrackingState m_pending = TrackingState::Stopped;
};

class FakeArPlane final : public ArPlane {
public:
    // An empty polygon stands for the rectangle of the extents around the centre.
    FakeArPlane(Pose centre, float extentX, float extentZ, std::vector<Vec2> polygon);

    TrackingState trackingState() const override { return m_state; }
    Pose centerPose() const override { return m_centre; }
    float extentX() const override { return m_extentX; }
    float extentZ() const override { return m_extentZ; }
    std::vector<Vec2> polygon() const override { return m_polygon; }

    void setTrackingState(TrackingState state) { m_state = state; }
    void setCenterPose(Pose centre) { m_centre = centre; }

private:
    Pose m_centre;
    float m_extentX;
    float m_extentZ;
    std::vector<Vec2> m_polygon;
    TrackingState m_state = TrackingState::Tracking;
};

class FakeArFeaturePoint final : public ArFeaturePoint {
public:
    explicit FakeArFeaturePoint(Pose pose) : m_pose(pose) {}

    TrackingState trackingState() const override { return m_state; }
    Pose pose() const override { return m_pose; }

    void setTrackingState(TrackingState state) { m_state = state; }
    void setPose(Pose pose) { m_pose = pose; }

private:
    Pose m_pose;
    TrackingState m_state = TrackingState::Tracking;
};

class FakeArService final : public ArService {
public:
    // --- scripting (tests, between frames) ---
    void setTracking(bool tracking) { m_tracking = tracking; }
    // Whether the device can track marker images at all (true until set).
    void setTracksImages(bool tracks) { m_tracksImages = tracks; }

    // Adds a marker image of the image database. Throws PlatformError for an index in use.
    FakeArImage& addImage(int databaseIndex, float physicalWidth, Pose centre = {});
    // Throws MissingObjectError for an index that is not in the database.
    FakeArImage& image(int databaseIndex) const;
    // The state from the next update() on; reported in that frame if it differs.
    void setImageState(int databaseIndex, TrackingState state);
    // Reports the image in the next frame once more, in its state then, changed or not.
    void reportImageAgain(int databaseIndex);

    FakeArPlane& addPlane(Pose centre, float extentX, float extentZ,
                          std::vector<Vec2> polygon = {});
    FakeArFeaturePoint& addFeaturePoint(Pose pose);
    // Drops a record: its handles read empty and anchors on it stop at the next update().
    void remove(const ArTrackable& trackable);

    // This frame's point cloud from the next update() on; it stays until set again.
    void setPointCloud(std::vector<Vec3> points) { m_nextCloud = std::move(points); }
    // Reported as the camera's pose from now on.
    void setCameraPose(Pose pose) { m_cameraPose = pose; }

    // The number of anchors created and not destroyed.
    int anchorCount() const { return static_cast<int>(m_anchors.size()); }
    int updateCount() const { return m_updates; }

    // --- ArService ---
    void update(const ArFrameContext& frame) override;
    std::optional<ArCameraState> camera() const override;
    bool isTracking() const override { return m_tracking; }
    bool tracksImages() const override { return m_tracksImages; }
    void getUpdatedImages(std::vector<Handle<ArImage>>& out) const override;
    using ArService::createAnchor;
    ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) override;
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override;
    void destroyAnchor(ArAnchorId id) override;
    void getPlanes(std::vector<Handle<ArPlane>>& out) const override;
    void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const override;
    int pointCloudCount() const override { return static_cast<int>(m_cloud.size()); }
    Vec3 pointCloudPoint(int index) const override;
    std::optional<ArHit> hitTestPlanes(const Ray& ray) const override;

private:
    struct AnchorRecord {
        ArAnchorId id = 0;
        Handle<ArTrackable> trackable;
        Pose created;
        // The anchor's pose in its trackable's frame at creation, when the trackable has one.
        std::optional<Pose> offset;
        ArAnchorState now;
    };
    enum class ImageEvent { StateSet, ReportAgain };

    static std::optional<Pose> trackablePose(const ArTrackable& trackable);
    void updateAnchor(AnchorRecord& record);

    bool m_tracking = true;
    bool m_tracksImages = true;
    std::vector<std::unique_ptr<FakeArImage>> m_images;
    std::vector<std::unique_ptr<FakeArPlane>> m_planes;
    std::vector<std::unique_ptr<FakeArFeaturePoint>> m_points;
    std::vector<std::pair<FakeArImage*, ImageEvent>> m_imageEvents;
    std::vector<Handle<ArImage>> m_updated;
    // In the order of their ids.
    std::vector<AnchorRecord> m_anchors;
    ArAnchorId m_lastAnchorId = 0;
    std::vector<Vec3> m_nextCloud;
    std::vector<Vec3> m_cloud;
    std::optional<Pose> m_cameraPose;
    int m_updates = 0;
};

} // namespace flowlens::test
