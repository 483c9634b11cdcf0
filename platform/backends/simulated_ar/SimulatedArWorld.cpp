/*
 * Plays the tracking service frame by frame: update() starts a session if one is due, settles the
 * camera pose and the tracking flag, and then refreshes the trackable states, the markers and the
 * point cloud, which depend on that pose and flag. The query methods report what the last update
 * stored, and cameraImage() draws from the same pose. Control calls such as stopMarker() and
 * moveCamera() leave a request or a manual pose behind for the next update() to pick up. The
 * trackable records live as long as the world; a new session resets the markers and drops the
 * anchors.
 */
#include "platform/backends/simulated_ar/SimulatedArWorld.h"

#include "platform/backends/simulated_ar/CameraPath.h"
#include "platform/backends/simulated_ar/FeaturePointSampler.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace flowlens {

namespace {

// Frame times are whole ticks of a fixed step; a tolerance keeps "at 0.5 s" from missing the
// tick that lands a rounding error below it.
constexpr double kTimeTolerance = 1e-9;

// Exact comparison without a tolerance: the smallest change of the pose counts as a move, which
// costs a redraw but never shows a stale picture.
bool samePose(const Pose& a, const Pose& b) {
    return a.position == b.position && a.rotation == b.rotation;
}

} // namespace

// The renderer keeps a reference to m_env, so m_env must stay declared before m_renderer in the
// class. The parameter has been moved from by then; the body has to read m_env.
SimulatedArWorld::SimulatedArWorld(SimulatedEnvironment environment)
    : m_env(std::move(environment)), m_renderer(m_env) {
    for (const EnvironmentMarker& m : m_env.markers) {
        m_images.push_back(std::make_unique<SimulatedImage>(m));
    }
    for (const EnvironmentPlane& p : m_env.planes) {
        m_planes.push_back(std::make_unique<SimulatedPlane>(p));
    }
    for (const Vec3& p : m_env.featurePoints) {
        m_points.push_back(std::make_unique<SimulatedFeaturePoint>(p));
    }
    // Gives cameraPose() and cameraImage() a valid pose before the first update().
    m_cameraPose = CameraPath::poseAt(m_env.camera, 0.0);
}

SimulatedArWorld::~SimulatedArWorld() = default;

// Leaves m_manualPose, the tracking switch and m_lastAnchorId alone. Because the id counter runs
// on, an id from an old session cannot come to mean a new anchor.
void SimulatedArWorld::startSession(double now) {
    m_sessionStarted = true;
    m_restartRequested = false;
    m_sessionStart = now;
    m_detected = false;
    m_anchors.clear();
    for (auto& image : m_images) {
        image->m_state = TrackingState::Stopped;
        image->m_changed = false;
        image->m_stopRequested = false;
        image->m_stopLatched = false;
    }
}

void SimulatedArWorld::update(const ArFrameContext& frame) {
    const double now = frame.time;
    // The session must start before sessionTime is computed, since it sets m_sessionStart; the
    // first frame of a session therefore has time 0.
    if (!m_sessionStarted || m_restartRequested || frame.view != m_sessionView) {
        startSession(now);
    }
    m_sessionView = frame.view;
    const double sessionTime = now - m_sessionStart;

    m_cameraPose = m_manualPose ? *m_manualPose : CameraPath::poseAt(m_env.camera, sessionTime);
    m_aspect = frame.viewAspect.value_or(1080.0f / 1920.0f);

    // With a start time of 0.5, a session time of 0.4999999999 still counts as started, because
    // adding 1e-9 takes it past 0.5.
    const bool started = sessionTime + kTimeTolerance >= m_env.tracking.startTime;
    // Latched until the next session: switching tracking off pauses the planes and points but does
    // not make them undetected.
    m_detected = m_detected || started;
    m_tracking = m_trackingEnabled && started;

    const TrackingState trackableState =
        m_tracking ? TrackingState::Tracking : TrackingState::Paused;
    for (auto& p : m_planes) {
        p->m_state = trackableState;
    }
    for (auto& p : m_points) {
        p->m_state = trackableState;
    }

    // Needs this frame's m_cameraPose, m_aspect and m_tracking, which markerSeen() reads.
    updateImages();

    m_pointCloud.clear();
    if (m_tracking) {
        const View seen = view();
        for (const auto& p : m_points) {
            if (seen.contains(p->m_position, m_env.tracking.pointMaxDistance)) {
                m_pointCloud.push_back(p->m_position);
            }
        }
    }
}

std::optional<ArCameraState> SimulatedArWorld::camera() const {
    return ArCameraState{m_cameraPose, ArProjection{m_env.camera.fieldOfView, m_env.camera.nearClip,
                                                    m_env.camera.farClip}};
}

SimulatedArWorld::View SimulatedArWorld::view() const {
    View v;
    // The inverse rotation takes world directions into camera axes, where z points forward.
    v.toCamera = glm::inverse(m_cameraPose.rotation);
    v.position = m_cameraPose.position;
    v.nearClip = m_env.camera.nearClip;
    v.tanHalf = std::tan(glm::radians(m_env.camera.fieldOfView) * 0.5f);
    v.aspect = m_aspect;
    return v;
}

bool SimulatedArWorld::View::contains(Vec3 point, float maxDistance) const {
    const Vec3 local = toCamera * (point - position);
    if (local.z < nearClip || glm::length(local) > maxDistance) {
        return false;
    }
    return std::abs(local.y) <= local.z * tanHalf &&
           std::abs(local.x) <= local.z * tanHalf * aspect;
}

bool SimulatedArWorld::inView(Vec3 point, float maxDistance) const {
    return view().contains(point, maxDistance);
}

bool SimulatedArWorld::markerSeen(const SimulatedImage& image) const {
    const EnvironmentMarker& m = image.marker();
    if (!m_tracking || !inView(m.pose.position, m_env.tracking.markerMaxDistance)) {
        return false;
    }
    const Vec3 toCamera = math::normalizedOrZero(m_cameraPose.position - m.pose.position);
    const float cosine = glm::dot(toCamera, math::up(m.pose.rotation));
    // The cosine falls as the angle grows, so "angle at most the limit" becomes "cosine at least
    // its cosine": a limit of 60 degrees asks for 0.5 or more.
    return cosine >= std::cos(glm::radians(m_env.tracking.markerMaxAngle));
}

void SimulatedArWorld::updateImages() {
    for (auto& image : m_images) {
        SimulatedImage& im = *image;
        const TrackingState before = im.m_state;
        const bool seen = markerSeen(im);
        // The request is handled before the sighting rules so that the latch already blocks them
        // in this update. A marker in view goes to Stopped and stays there; one out of view has
        // its latch released just below, so its next sighting tracks again.
        if (im.m_stopRequested) {
            im.m_stopRequested = false;
            im.m_state = TrackingState::Stopped;
            im.m_stopLatched = true;
        }
        if (im.m_stopLatched && !seen) {
            im.m_stopLatched = false;
        }
        if (seen && !im.m_stopLatched) {
            im.m_state = TrackingState::Tracking;
        } else if (!seen && im.m_state == TrackingState::Tracking) {
            im.m_state = TrackingState::Paused;
        }
        // Compares the state before and after this update only, so a marker that was stopped and
        // is tracked again within one update is not reported.
        im.m_changed = im.m_state != before;
    }
}

void SimulatedArWorld::getUpdatedImages(std::vector<Handle<ArImage>>& out) const {
    out.clear();
    for (const auto& image : m_images) {
        if (image->m_changed) {
            out.emplace_back(static_cast<ArImage*>(image.get()));
        }
    }
}

ArAnchorId SimulatedArWorld::createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) {
    if (!trackable) {
        throw NullReferenceError("Cannot create an anchor: the trackable is empty or gone");
    }
    // Ids start at 1 and grow, and new entries go to the end, which keeps m_anchors sorted for the
    // binary search in findAnchor().
    m_anchors.push_back(AnchorEntry{++m_lastAnchorId, trackable, pose});
    return m_lastAnchorId;
}

const SimulatedArWorld::AnchorEntry* SimulatedArWorld::findAnchor(ArAnchorId id) const {
    const auto it =
        std::lower_bound(m_anchors.begin(), m_anchors.end(), id,
                         [](const AnchorEntry& e, ArAnchorId key) { return e.id < key; });
    return it != m_anchors.end() && it->id == id ? &*it : nullptr;
}

std::optional<ArAnchorState> SimulatedArWorld::anchorState(ArAnchorId id) const {
    const AnchorEntry* entry = findAnchor(id);
    if (!entry) {
        return std::nullopt;
    }
    // The handle is resolved at each query, so the state follows the trackable while the pose
    // stays as created.
    const ArTrackable* trackable = entry->trackable.get();
    return ArAnchorState{entry->pose,
                         trackable ? trackable->trackingState() : TrackingState::Stopped};
}

void SimulatedArWorld::destroyAnchor(ArAnchorId id) {
    // Keeps the order of the remaining anchors; an unknown id removes nothing.
    std::erase_if(m_anchors, [id](const AnchorEntry& e) { return e.id == id; });
}

void SimulatedArWorld::getPlanes(std::vector<Handle<ArPlane>>& out) const {
    out.clear();
    if (!m_detected) {
        return;
    }
    for (const auto& p : m_planes) {
        out.emplace_back(static_cast<ArPlane*>(p.get()));
    }
}

void SimulatedArWorld::getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const {
    out.clear();
    if (!m_detected) {
        return;
    }
    for (const auto& p : m_points) {
        out.emplace_back(static_cast<ArFeaturePoint*>(p.get()));
    }
}

Vec3 SimulatedArWorld::pointCloudPoint(int index) const {
    if (index < 0 || index >= pointCloudCount()) {
        throw IndexError("Point cloud index " + std::to_string(index) + " is out of range (" +
                         std::to_string(pointCloudCount()) + " points)");
    }
    return m_pointCloud[static_cast<std::size_t>(index)];
}

// Intersects the ray with each plane's infinite surface and then tests the polygon. From (0, 1.5,
// 0) straight down onto a floor at height 0, denom is -1 and the dot product -1.5, so t is 1.5.
// Both faces of a plane can be hit.
std::optional<ArHit> SimulatedArWorld::hitTestPlanes(const Ray& ray) const {
    if (!m_tracking) {
        return std::nullopt;
    }
    std::optional<ArHit> best;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const auto& p : m_planes) {
        const EnvironmentPlane& plane = p->plane();
        const Vec3 normal = math::up(plane.center.rotation);
        const float denom = glm::dot(ray.direction, normal);
        // A ray almost parallel to the plane would divide by nearly zero.
        if (std::abs(denom) < 1e-6f) {
            continue;
        }
        const float t = glm::dot(plane.center.position - ray.origin, normal) / denom;
        if (t <= 0.0f || t >= bestDistance) {
            continue;
        }
        const Vec3 hit = ray.origin + ray.direction * t;
        const Vec3 local = glm::inverse(plane.center.rotation) * (hit - plane.center.position);
        if (!FeaturePointSampler::insidePolygon(plane.polygon, Vec2(local.x, local.z))) {
            continue;
        }
        // Updated only after the polygon test; otherwise a near plane missed beside its edge would
        // hide a farther one that is hit.
        bestDistance = t;
        best = ArHit{Pose{hit, plane.center.rotation}, Handle<ArTrackable>(p.get())};
    }
    return best;
}

ArCameraImage SimulatedArWorld::cameraImage() const {
    // No pose is recorded before the first call, so that call draws. While the camera rests, later
    // calls reuse m_pixels and the version stays the same.
    if (!m_renderedPose || !samePose(*m_renderedPose, m_cameraPose)) {
        m_renderer.render(m_cameraPose, m_env.camera.fieldOfView, m_env.image.width,
                          m_env.image.height, m_pixels);
        m_renderedPose = m_cameraPose;
        ++m_imageVersion;
    }
    return ArCameraImage::rgba8(m_env.image.width, m_env.image.height, &m_pixels,
                                ImageRowOrder::BottomUp, m_imageVersion);
}

bool SimulatedArWorld::stopMarker(int databaseIndex) {
    for (auto& image : m_images) {
        if (image->databaseIndex() == databaseIndex) {
            image->m_stopRequested = true;
            return true;
        }
    }
    return false;
}

void SimulatedArWorld::setCameraPose(Vec3 position, Vec3 lookAt) {
    m_manualPose = Pose{position, CameraPath::lookingAt(position, lookAt)};
}

void SimulatedArWorld::moveCamera(Vec3 localDelta, float yawDegrees, float pitchDegrees) {
    // Starting from a pending manual pose lets several moves between two updates add up;
    // m_cameraPose changes only in update().
    Pose p = m_manualPose ? *m_manualPose : m_cameraPose;
    p.position += p.rotation * localDelta;
    const Quat yaw = math::angleAxis(yawDegrees, Vec3(0, 1, 0));
    const Quat pitch = math::angleAxis(pitchDegrees, math::right(p.rotation));
    // The pitch is applied first, about the right axis the camera had before the yaw. Normalizing
    // keeps rounding errors from building up over many small turns.
    p.rotation = glm::normalize(yaw * pitch * p.rotation);
    m_manualPose = p;
}

const SimulatedImage* SimulatedArWorld::image(int databaseIndex) const {
    for (const auto& image : m_images) {
        if (image->databaseIndex() == databaseIndex) {
            return image.get();
        }
    }
    return nullptr;
}

} // namespace flowlens
