#pragma once
// The AR tracking service: camera pose, marker images, anchors, planes, feature points and the
// point cloud, as the marker and overlap components need them.
//
// The service is updated once at the start of each frame, before any hook (Engine step 0): it
// sets the main camera's pose and projection, moves every anchor to its trackable's pose,
// activates each anchor's direct children while the anchor tracks and deactivates them
// otherwise (only when the state changes), refills the list of marker images whose tracking
// changed this frame, and takes this frame's point cloud.
//
// Records (ArImage, ArPlane, ArFeaturePoint) are owned by the service; components refer to them
// with Handle<...>, which reads empty once the service drops one. Anchors are scene objects
// with an ArAnchor component (platform/engine/ArAnchor.h), owned by the scene like any other
// object.
//
// Backends: a scriptable test double (tests/support) and the simulated room (app). A phone
// backend would sit behind the same interface. No backend-specific type appears here.
//
// Thread: frame thread only.
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

#include <optional>
#include <vector>

namespace flowlens {

class Scene;
class SceneObject;
class Camera;

enum class TrackingState { Tracking, Paused, Stopped };

struct Pose {
    Vec3 position{0.0f};
    Quat rotation = math::identity();
};

// Anything an anchor can be created on.
class ArTrackable : public Lifetime {
public:
    virtual ~ArTrackable() = default;
    virtual TrackingState trackingState() const = 0;
    // The pose an anchor created on it at `anchorPose` has now (for a trackable that moves, the
    // anchor moves with it).
    virtual Pose anchorPoseNow(const Pose& anchorPose) const { return anchorPose; }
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

struct ArCameraImage {
    int width = 0;
    int height = 0;
    // RGBA8, rows bottom to top; empty when the backend has no picture (a plain colour then).
    const std::vector<unsigned char>* pixels = nullptr;
    // Bumped whenever the pixels change, so a renderer re-uploads them only then.
    unsigned long long version = 0;
};

class ArService {
public:
    virtual ~ArService() = default;

    // Step 0 of the frame (see above).
    virtual void update(Scene& scene) = 0;

    // Whether the service is tracking (any other status counts as not tracking).
    virtual bool isTracking() const = 0;

    // Empties `out` and fills it with the marker images whose tracking changed in this frame.
    virtual void getUpdatedImages(std::vector<Handle<ArImage>>& out) const = 0;

    // Creates an anchor on `trackable` at `pose`: a new root object of `scene` with an ArAnchor
    // component, placed at the pose. Throws NullReferenceError for a trackable that is gone.
    virtual SceneObject& createAnchor(Scene& scene, const Handle<ArTrackable>& trackable,
                                      const Pose& pose) = 0;

    virtual void getPlanes(std::vector<Handle<ArPlane>>& out) const = 0;
    virtual void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const = 0;

    // This frame's point cloud. pointCloudPoint throws IndexError outside [0, count).
    virtual int pointCloudCount() const = 0;
    virtual Vec3 pointCloudPoint(int index) const = 0;

    // Hit test from a screen point (pixels, origin bottom-left) against the detected planes,
    // counting only hits inside a plane's polygon; the nearest hit, if any.
    virtual std::optional<ArHit> hitTestPlanes(Vec2 screenPoint, const Camera& camera) const = 0;

    // The camera picture behind the app's content (see ArCameraImage).
    virtual ArCameraImage cameraImage() const { return {}; }
};

} // namespace flowlens
