#pragma once
// The AR service of a browser without an AR session: the camera picture from getUserMedia,
// shown behind the frame, and the marker tracker in a Web Worker (flowlens_camera.js is the
// browser side), as `flowlens run --camera` is natively. It knows only the picture: the camera
// stays at the world's origin looking along +z (y up), markers are placed by the tracker's
// camera-relative poses, and it detects no planes and no feature points.
//
// The camera and the worker start when marker mode wants them (setActive), the first time
// fetching the worker's module; the camera stops when it no longer does. The frames never wait
// for the tracker: each update takes the newest result the worker has given, which may be a few
// frames old, and offers it the newest picture when it is free.
//
// States are the tracker's (MarkerTracker): never found reads as Stopped, found → Tracking, not
// found after tracking → Paused with the last pose kept. While the camera does not run no
// marker is found (tracked ones pause). A scene switch is a new session: every marker is never
// seen again, and results of pictures from before it are dropped.
//
// Projection: the vertical field of view of the part of the picture the frame shows (the
// picture covers the frame: a frame wider than the picture shows a band of its height), from
// the intrinsics the tracker used (an estimate or the calibration file's).
//
// Anchors on a marker follow it; others stay where they were made, tracked while the camera runs.
//
// Thread: the page's one thread.
#include "platform/services/ArService.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace flowlens::web {

class WebCameraArService final : public ArService {
public:
    WebCameraArService();
    ~WebCameraArService() override;

    // Registers a marker image (RGBA8, rows top to bottom) of `widthMetres` physical width, in
    // the order of the database, before the tracker first starts.
    void addImage(int width, int height, const std::vector<unsigned char>& rgba, float widthMetres);
    // The text of a calibration file (`flowlens calibrate`) for the tracker's intrinsics.
    void setCalibration(const std::string& json);
    // Whether the camera should run (marker mode); takes effect at once.
    void setActive(bool on);
    // The camera's state as the page reports it ("off", "starting", "running", "failed") and
    // why it failed.
    const std::string& cameraState() const { return m_state; }
    const std::string& cameraError() const { return m_error; }

    void update(const ArFrameContext& frame) override;
    std::optional<ArCameraState> camera() const override;
    bool isTracking() const override { return m_state == "running"; }
    void getUpdatedImages(std::vector<Handle<ArImage>>& out) const override;
    using ArService::createAnchor;
    ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) override;
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override;
    void destroyAnchor(ArAnchorId id) override;
    void getPlanes(std::vector<Handle<ArPlane>>& out) const override { out.clear(); }
    void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const override { out.clear(); }
    int pointCloudCount() const override { return 0; }
    Vec3 pointCloudPoint(int index) const override;
    std::optional<ArHit> hitTestPlanes(const Ray&) const override { return std::nullopt; }

    class Image;

private:
    struct Anchor {
        ArAnchorId id = 0;
        const Image* image = nullptr;
        Pose pose; // relative to the image when on one, else in the world
    };
    // Takes one report of the page (the JSON of flowlens_cam_take).
    void takeReport(const std::string& json);
    void takeResult(const nlohmann::json& result);
    void setImageState(Image& image, TrackingState state);

    std::vector<std::unique_ptr<Image>> m_images;
    std::vector<Handle<ArImage>> m_updatedImages;
    std::vector<Anchor> m_anchors;
    ArAnchorId m_lastAnchor = 0;
    std::string m_state = "off";
    std::string m_error;
    bool m_active = false;
    bool m_started = false;
    unsigned long long m_view = 0;
    // The tracker's intrinsics: focal length down the picture and the picture's size, in pixels.
    double m_fy = 0.0;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
    float m_viewAspect = 0.0f;
};

} // namespace flowlens::web
