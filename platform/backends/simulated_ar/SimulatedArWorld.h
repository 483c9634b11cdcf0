#pragma once
// The simulated AR tracking service: a room described by a SimulatedEnvironment, seen through a
// camera that follows the environment's path or is moved by a script or the keyboard.
//
// Session: the service tracks per session, as a phone's AR session does per scene. A session
// starts at the first update and again whenever the engine reports a new view (the scene's main
// camera changed: a scene switch brings a new one; restartSession() forces it). At a session
// start every marker goes back to
// "never seen", the anchors of the old session are forgotten (their ids are no longer known) and
// the session clock is reset:
// tracking begins `tracking.startTime` seconds later, and the camera path is played from its
// start. A pose set with setCameraPose()/moveCamera() stays until followPath().
//
// Marker rule: a marker is seen while the service tracks and its centre is inside the camera's
// view (in front, beyond the near plane, within `markerMaxDistance`, inside the field of view at
// the view's aspect) and its printed side faces the camera (the angle between its normal and
// the direction to the camera at most `markerMaxAngle`). Seen → Tracking; no longer seen after
// Tracking → Paused. stopMarker() makes it Stopped at the next update; it then stays Stopped
// while it is still seen and becomes Tracking when it is seen again after having been out of
// view at least once. getUpdatedImages() gives the images whose state changed in this frame's
// update, in the environment's order.
//
// Planes and feature points are detected once tracking has started in a session; their state is
// Tracking while the service tracks and Paused otherwise. The point cloud is the feature points
// in view (in front, inside the field of view, within `pointMaxDistance`) while tracking, in the
// environment's order; empty otherwise.
//
// Anchors stay at the pose they were created at; their state is their trackable's (Stopped once
// it is gone).
//
// Ownership: the service owns the environment, the trackable records and the anchor records.
// Thread: frame thread only.
#include "platform/backends/simulated_ar/RoomRenderer.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/backends/simulated_ar/SimulatedFeaturePoint.h"
#include "platform/backends/simulated_ar/SimulatedImage.h"
#include "platform/backends/simulated_ar/SimulatedPlane.h"
#include "platform/services/ArService.h"
#include "platform/services/ArWorldControl.h"

#include <memory>
#include <optional>
#include <vector>

namespace flowlens {

class SimulatedArWorld final : public ArService, public ArWorldControl {
public:
    explicit SimulatedArWorld(SimulatedEnvironment environment = defaultEnvironment());
    ~SimulatedArWorld() override;
    SimulatedArWorld(const SimulatedArWorld&) = delete;
    SimulatedArWorld& operator=(const SimulatedArWorld&) = delete;

    // --- ArService ---
    void update(const ArFrameContext& frame) override;
    std::optional<ArCameraState> camera() const override;
    bool isTracking() const override { return m_tracking; }
    void getUpdatedImages(std::vector<Handle<ArImage>>& out) const override;
    using ArService::createAnchor;
    ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) override;
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override;
    void destroyAnchor(ArAnchorId id) override;
    void getPlanes(std::vector<Handle<ArPlane>>& out) const override;
    void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const override;
    int pointCloudCount() const override { return static_cast<int>(m_pointCloud.size()); }
    Vec3 pointCloudPoint(int index) const override;
    std::optional<ArHit> hitTestPlanes(const Ray& ray) const override;
    // Rendered on demand, only when the camera's pose or field of view changed since the last
    // picture (the version is bumped then).
    ArCameraImage cameraImage() const override;

    // --- control (scripts, the keyboard, tests); all take effect at the next update ---
    // Global tracking switch (on by default); off makes the service report "not tracking".
    void setTracking(bool on) override { m_trackingEnabled = on; }
    bool trackingEnabled() const { return m_trackingEnabled; }
    // Stops the marker with this database index; false when the environment has none.
    bool stopMarker(int databaseIndex) override;
    // Places the camera at `position` looking at `lookAt` (world up kept) and leaves the path.
    void setCameraPose(Vec3 position, Vec3 lookAt) override;
    // Moves the camera by `localDelta` along its own right/up/forward axes, then turns it by
    // `yawDegrees` about world up and `pitchDegrees` about its right axis; leaves the path.
    void moveCamera(Vec3 localDelta, float yawDegrees = 0.0f, float pitchDegrees = 0.0f);
    // Goes back to the environment's camera path.
    void followPath() { m_manualPose.reset(); }
    void restartSession() { m_restartRequested = true; }

    // The camera pose of the last update (the first path pose before any update).
    Pose cameraPose() const { return m_cameraPose; }
    // The aspect (width / height) the last update's visibility used.
    float viewAspect() const { return m_aspect; }
    const SimulatedEnvironment& environment() const { return m_env; }
    // The record of the marker with this database index, or nullptr.
    const SimulatedImage* image(int databaseIndex) const;

private:
    struct AnchorEntry {
        ArAnchorId id = 0;
        Handle<ArTrackable> trackable;
        Pose pose;
    };

    void startSession(double now);
    // Whether `point` is inside the view of the current camera pose within `maxDistance`.
    bool inView(Vec3 point, float maxDistance) const;
    // The camera's view of this frame, for testing many points against it: what inView()
    // computes once per point (the inverse rotation, the angle's tangent) computed once.
    struct View {
        Quat toCamera;
        Vec3 position;
        float nearClip = 0;
        float tanHalf = 0;
        float aspect = 1;
        bool contains(Vec3 point, float maxDistance) const;
    };
    View view() const;
    bool markerSeen(const SimulatedImage& image) const;
    void updateImages();
    // The anchor with this id, or nullptr.
    const AnchorEntry* findAnchor(ArAnchorId id) const;

    SimulatedEnvironment m_env;
    std::vector<std::unique_ptr<SimulatedImage>> m_images;
    std::vector<std::unique_ptr<SimulatedPlane>> m_planes;
    std::vector<std::unique_ptr<SimulatedFeaturePoint>> m_points;
    std::vector<Vec3> m_pointCloud;
    // In the order of their ids.
    std::vector<AnchorEntry> m_anchors;
    ArAnchorId m_lastAnchorId = 0;

    bool m_trackingEnabled = true;
    bool m_tracking = false;
    bool m_detected = false;
    bool m_sessionStarted = false;
    bool m_restartRequested = false;
    double m_sessionStart = 0.0;
    unsigned long long m_sessionView = 0;

    std::optional<Pose> m_manualPose;
    Pose m_cameraPose;
    float m_aspect = 1080.0f / 1920.0f;

    RoomRenderer m_renderer;
    mutable std::vector<unsigned char> m_pixels;
    mutable unsigned long long m_imageVersion = 0;
    mutable std::optional<Pose> m_renderedPose;
};

} // namespace flowlens
