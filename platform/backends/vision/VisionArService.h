#pragma once
// An AR service whose marker images come from pixels: it wraps another service (the simulated
// room, or a plain camera) that gives the camera's pose, projection and picture, runs the
// MarkerTracker on every new picture, and reports the markers as the tracker finds them. All
// else (planes, feature points, the point cloud, hit tests, anchors on those) is the inner
// service's.
//
// Intrinsics: the ones given, scaled to the picture's size; without, the camera's vertical field
// of view as the inner service reports it (CameraIntrinsics::fromFieldOfView), which is exact
// for the simulated room. Given ones that are a guess (a plain camera without calibration) have
// their focal length estimated by the tracker from the markers.
//
// Sessions: when the frame's view changes (a scene switch), every marker is never seen again and
// the anchors on markers are forgotten, as the inner service forgets its own. While the inner
// service is not tracking, no marker is found (tracked ones pause).
//
// Anchors on a marker follow the marker's estimated pose (the pose relative to the marker at
// creation is kept); others are the inner service's. Ids are this service's own.
//
// Script controls (ArWorldControl) go to the inner service when it offers them (the simulated
// room); a plain camera has none, and only a marker's stop means something there.
//
// Ownership: the inner service must outlive this one. Thread: frame thread only.
#include "platform/backends/vision/MarkerTracker.h"
#include "platform/services/ArService.h"
#include "platform/services/ArWorldControl.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowlens {

class VisionArService final : public ArService, public ArWorldControl {
public:
    // Throws std::invalid_argument for an unusable database (see MarkerTracker).
    VisionArService(ArService& inner, const std::vector<MarkerReference>& database,
                    std::optional<CameraIntrinsics> intrinsics = std::nullopt,
                    TrackerSettings settings = {});
    ~VisionArService() override;
    VisionArService(const VisionArService&) = delete;
    VisionArService& operator=(const VisionArService&) = delete;

    // --- ArService ---
    void update(const ArFrameContext& frame) override;
    // The inner service's camera; when its lens is a guess, with the field of view of the focal
    // length the tracker estimated (so that what is drawn lines up with the picture).
    std::optional<ArCameraState> camera() const override;
    bool isTracking() const override { return m_inner.isTracking(); }
    void getUpdatedImages(std::vector<Handle<ArImage>>& out) const override;
    using ArService::createAnchor;
    ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) override;
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override;
    void destroyAnchor(ArAnchorId id) override;
    void getPlanes(std::vector<Handle<ArPlane>>& out) const override { m_inner.getPlanes(out); }
    void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const override {
        m_inner.getFeaturePoints(out);
    }
    int pointCloudCount() const override { return m_inner.pointCloudCount(); }
    Vec3 pointCloudPoint(int index) const override { return m_inner.pointCloudPoint(index); }
    std::optional<ArHit> hitTestPlanes(const Ray& ray) const override {
        return m_inner.hitTestPlanes(ray);
    }
    ArCameraImage cameraImage() const override { return m_inner.cameraImage(); }

    // --- ArWorldControl: the inner world's, when it has them ---
    void setCameraPose(Vec3 position, Vec3 lookAt) override;
    void setTracking(bool on) override;
    // Stops the marker with this database index at the next picture (and in the inner world);
    // false if the database has none.
    bool stopMarker(int databaseIndex) override;
    // The tracker's view of each marker, in the database's order.
    const std::vector<MarkerObservation>& observations() const { return m_tracker.observations(); }
    const MarkerTracker& tracker() const { return m_tracker; }
    // Where the tracker says why a marker was not taken (MarkerTracker::setLog).
    void setLog(std::function<void(const std::string&)> log) { m_tracker.setLog(std::move(log)); }

private:
    class Image;
    struct Anchor {
        ArAnchorId id = 0;
        // On a marker: the marker and the anchor's pose relative to it.
        Handle<ArTrackable> image;
        Pose offset;
        // Otherwise: the inner service's anchor.
        ArAnchorId inner = 0;
    };

    const Anchor* findAnchor(ArAnchorId id) const;
    Image* imageOf(const ArTrackable* trackable) const;

    ArService& m_inner;
    MarkerTracker m_tracker;
    std::optional<CameraIntrinsics> m_intrinsics;
    std::vector<std::unique_ptr<Image>> m_images;
    std::vector<Anchor> m_anchors; // in the order of their ids
    ArAnchorId m_lastAnchorId = 0;
    unsigned long long m_view = 0;
    bool m_started = false;
    unsigned long long m_pictureVersion = 0;
    int m_trackedHeight = 0; // the pictures' height the tracker's focal length is for
};

} // namespace flowlens
