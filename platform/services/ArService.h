#pragma once
// The AR tracking service: what the device's tracking knows about the world, as plain data.
// The camera's pose and projection, the marker images of the image database with their state,
// pose and extent, the detected planes and feature points, this frame's point cloud, hit tests
// against the planes, and anchors created on a trackable (or from a hit), known by their ids.
//
// The service knows nothing of scenes. The engine calls update() once at the start of each frame,
// before any hook (Engine step 0), and then applies what the service reports: it puts the main
// camera where the service says, moves every anchor's scene object to the anchor's pose and
// switches the anchor's direct children on while it tracks and off otherwise (see
// platform/engine/ArAnchorSystem.h). A backend only has to report; docs/ar-service.md states the
// contract for writers of new backends.
//
// Records (ArImage, ArPlane, ArFeaturePoint) are owned by the service; components refer to them
// with Handle<...>, which reads empty once the service drops one.
//
// Backends: the simulated room (platform/backends/simulated_ar) and a scriptable test double
// (tests/support). No backend-specific type appears here.
//
// Thread: frame thread only.
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/services/ArCameraImage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace flowlens {

enum class TrackingState { Tracking, Paused, Stopped };

// Anything an anchor can be created on.
class ArTrackable : public Lifetime {
public:
    ~ArTrackable() override = default;
    virtual TrackingState trackingState() const = 0;
};

// A marker image of the AR image database.
class ArImage : public ArTrackable {
public:
    virtual int databaseIndex() const = 0;
    virtual Pose centerPose() const = 0;
    // The current estimate of the physical width (extent along the image's x axis), in metres.
    virtual float extentX() const = 0;
};

class ArPlane : public ArTrackable {
public:
    virtual Pose centerPose() const = 0;
    virtual float extentX() const = 0;
    virtual float extentZ() const = 0;
    // The boundary polygon in the plane's own x/z coordinates.
    virtual std::vector<Vec2> polygon() const = 0;
};

class ArFeaturePoint : public ArTrackable {
public:
    virtual Pose pose() const = 0;
};

struct ArHit {
    Pose pose;
    Handle<ArTrackable> trackable;
};

// What the engine tells the service at the start of a frame.
struct ArFrameContext {
    // The frame's time in seconds since the engine's first frame.
    double time = 0.0;
    // Width / height of the main camera's view; empty while the scene has no main camera.
    std::optional<float> viewAspect;
    // Changes whenever the scene gets a different main camera (a scene switch). A backend that
    // tracks per scene, as a phone's AR session does, starts a new session then.
    unsigned long long view = 0;
};

// A perspective projection, in the terms of the engine's camera.
struct ArProjection {
    float verticalFieldOfView = 60.0f; // degrees
    float nearClip = 0.03f;
    float farClip = 1000.0f;
};

// Where the device's camera is; the engine puts the scene's main camera there.
struct ArCameraState {
    Pose pose;
    // Empty: the backend does not know it, and the main camera keeps its own.
    std::optional<ArProjection> projection;
};

// An anchor, by the id its service gave it. Ids are never 0 and never reused by a service.
using ArAnchorId = std::uint64_t;

struct ArAnchorState {
    Pose pose; // world space, now
    TrackingState state = TrackingState::Tracking;
};

class ArService {
public:
    virtual ~ArService() = default;

    // Step 0 of the frame: takes this frame's tracking data (see above).
    virtual void update(const ArFrameContext& frame) = 0;

    // The camera of the last update, or nothing when the backend does not move the camera.
    virtual std::optional<ArCameraState> camera() const = 0;

    // Whether the service is tracking (any other status counts as not tracking).
    virtual bool isTracking() const = 0;

    // Whether the device can track marker images at all. A browser without image tracking never
    // reports an image, and marker mode tells the user so instead of searching.
    virtual bool tracksImages() const { return true; }

    // Empties `out` and fills it with the marker images whose tracking changed in this frame.
    virtual void getUpdatedImages(std::vector<Handle<ArImage>>& out) const = 0;

    // Creates an anchor on `trackable` at `pose` (world space) and returns its id. Throws
    // NullReferenceError for a trackable that is gone.
    virtual ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) = 0;
    ArAnchorId createAnchor(const ArHit& hit) { return createAnchor(hit.trackable, hit.pose); }
    // The anchor's pose and state as of the last update (an anchor created since then: as of
    // its creation). Empty for an id the service does not know or no longer knows (a destroyed
    // anchor, an anchor of a tracking session that has ended).
    virtual std::optional<ArAnchorState> anchorState(ArAnchorId id) const = 0;
    // Forgets an anchor; an unknown id is ignored.
    virtual void destroyAnchor(ArAnchorId id) = 0;

    virtual void getPlanes(std::vector<Handle<ArPlane>>& out) const = 0;
    virtual void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const = 0;

    // This frame's point cloud. pointCloudPoint throws IndexError outside [0, count).
    virtual int pointCloudCount() const = 0;
    virtual Vec3 pointCloudPoint(int index) const = 0;

    // Hit test of a ray in world space (Camera::screenPointToRay gives the one through a screen
    // point) against the detected planes, counting only hits inside a plane's polygon; the
    // nearest hit, if any.
    virtual std::optional<ArHit> hitTestPlanes(const Ray& ray) const = 0;

    // The camera picture behind the app's content, in the backend's own format (see
    // ArCameraImage); one without pixels when the backend has none (a plain colour then).
    virtual ArCameraImage cameraImage() const { return {}; }
};

} // namespace flowlens
