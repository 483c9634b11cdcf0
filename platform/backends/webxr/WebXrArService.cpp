/*
 * Turns the page's description of an XR frame into the images, planes, feature points, touches and
 * anchors that scenes read. update() runs once a frame: it clears the per-frame lists, forgets an
 * ended session, handles a changed view, then parses the text and lets takeFrame() apply it.
 * Within takeFrame() the order matters: camera and viewport come first because the view test needs
 * them, planes come before touches because a finger's ray is tested against them, and anchors come
 * last because they follow the images' new poses.
 */
#include "platform/backends/webxr/WebXrArService.h"

#include "platform/backends/webxr/WebXrJs.h"
#include "platform/core/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace flowlens::web {
namespace {

// The engine's pose in WebXR's frame (z mirrored, as the frame's poses are on their way in).
Pose toXr(const Pose& pose) {
    // Mirroring z negates the position's z and the quaternion's x and y, while turns about z keep
    // their sense. A position (1, 2, 3) becomes (1, 2, -3), and applying the function twice gives
    // the pose back. Quat takes w first.
    return Pose{Vec3(pose.position.x, pose.position.y, -pose.position.z),
                Quat(pose.rotation.w, -pose.rotation.x, -pose.rotation.y, pose.rotation.z)};
}

// Even-odd rule: counts the edges that a line from p towards +x crosses. For the unit square and p
// = (0.5, 0.5) the edge at x = 1 counts and the one at x = 0 does not, so one crossing means
// inside. The first comparison fails for horizontal edges, so the division never sees a zero. With
// an empty polygon the start value of j wraps around, but the loop does not run.
bool insidePolygon(const std::vector<Vec2>& polygon, Vec2 p) {
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Vec2 a = polygon[i];
        const Vec2 b = polygon[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
            inside = !inside;
        }
    }
    return inside;
}

// Feature points kept from the hit tests along the view: at most this many, and none closer to
// another.
constexpr std::size_t kMaxFeaturePoints = 256;
constexpr float kFeaturePointSpacing = 0.01f;
// The points under the last fingers, kept apart so that the view's points never push them out.
constexpr std::size_t kMaxTouchPoints = 8;
// The shorter side of a picture handed to the browser's image tracking, at least.
constexpr int kMinTrackedImageSide = 300;

} // namespace

class WebXrArService::Image final : public ArImage {
public:
    Image(int index, float width) : m_index(index), m_width(width) {}
    TrackingState trackingState() const override { return m_state; }
    int databaseIndex() const override { return m_index; }
    Pose centerPose() const override { return m_pose; }
    float extentX() const override { return m_width; }

    int m_index;
    float m_width;
    Pose m_pose;
    TrackingState m_state = TrackingState::Stopped;
    // Remembers a sighting: with the browser's image tracking, an untracked image is Paused once
    // it has been seen and Stopped before that.
    bool m_seen = false;
};

class WebXrArService::Plane final : public ArPlane {
public:
    TrackingState trackingState() const override { return m_state; }
    Pose centerPose() const override { return m_pose; }
    float extentX() const override { return m_extent.x; }
    float extentZ() const override { return m_extent.y; }
    std::vector<Vec2> polygon() const override { return m_polygon; }

    // The page's number of the plane, by which takeFrame() finds the same object again in the next
    // frame.
    long long m_id = 0;
    Pose m_pose;
    // The y component holds the size along the plane's z axis.
    Vec2 m_extent{0.0f};
    std::vector<Vec2> m_polygon;
    TrackingState m_state = TrackingState::Tracking;
};

class WebXrArService::Point final : public ArFeaturePoint {
public:
    explicit Point(Pose pose) : m_pose(pose) {}
    TrackingState trackingState() const override { return m_state; }
    Pose pose() const override { return m_pose; }

    Pose m_pose;
    TrackingState m_state = TrackingState::Tracking;
};

WebXrArService::WebXrArService() = default;
WebXrArService::~WebXrArService() = default;

void WebXrArService::addImage(int width, int height, const std::vector<unsigned char>& rgba,
                              float widthMetres) {
    // Besides short data this keeps a zero side out of the division below. The sizes are widened
    // before they are multiplied, so the product cannot overflow an int. A refused picture uses up
    // no index.
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) {
        return;
    }
    // The app's own tracker, for a session with camera access, gets the picture as it is.
    webXrJs().trackerAddMarker(m_imageCount, rgba.data(), width, height, widthMetres);
    // Image tracking wants pictures of some size (the usual guidance: 300 pixels or more on a
    // side); a smaller one is handed over enlarged by a whole factor, each pixel an exact block,
    // which is the same printed picture.
    const int factor =
        (kMinTrackedImageSide + std::min(width, height) - 1) / std::min(width, height);
    // The factor is rounded up: 200 x 120 gives (300 + 119) / 120 = 3 and a picture of 600 x 360,
    // while a shorter side of 300 or more gives 1. The width in metres stays as it was, because
    // the print does not grow with its pixels.
    if (factor > 1) {
        const int bigWidth = width * factor;
        const int bigHeight = height * factor;
        std::vector<unsigned char> big(std::size_t(bigWidth) * std::size_t(bigHeight) * 4);
        for (int y = 0; y < bigHeight; ++y) {
            for (int x = 0; x < bigWidth; ++x) {
                // Integer division leads back to the source pixel: with a factor of 3, columns 3,
                // 4 and 5 copy column 1.
                std::memcpy(&big[(std::size_t(y) * bigWidth + x) * 4],
                            &rgba[(std::size_t(y / factor) * width + x / factor) * 4], 4);
            }
        }
        webXrJs().addImage(m_imageCount, big.data(), bigWidth, bigHeight, widthMetres);
    } else {
        webXrJs().addImage(m_imageCount, rgba.data(), width, height, widthMetres);
    }
    // The index told to the page must equal the position in m_images, since frames refer to images
    // by it.
    m_images.push_back(std::make_unique<Image>(m_imageCount, widthMetres));
    ++m_imageCount;
}

bool WebXrArService::waitForSession() {
    webXrJs().offer();
    return webXrJs().waitSession();
}

void WebXrArService::offerSession() {
    webXrJs().offer();
}

bool WebXrArService::imageTracking() const {
    return webXrJs().imageTracking();
}

bool WebXrArService::untrackable(int index) const {
    return webXrJs().imageUntrackable(index);
}

bool WebXrArService::cameraAccess() const {
    return webXrJs().cameraAccess();
}

void WebXrArService::setTrackerActive(bool on) {
    // Passes on changes alone, so it can be called each frame.
    if (on != m_trackerActive) {
        m_trackerActive = on;
        webXrJs().setTracker(on);
    }
}

bool WebXrArService::tracksImages() const {
    // Until a session has run, nothing says that the markers cannot be found: the app waits for
    // the user to start one.
    if (!m_sessionRan) {
        return true;
    }
    if (cameraAccess()) {
        return true;
    }
    if (!imageTracking()) {
        return false;
    }
    for (int i = 0; i < m_imageCount; ++i) {
        if (!untrackable(i)) {
            return true;
        }
    }
    // Reached when no image can be tracked: true if there are none, as then nothing is missing.
    return m_imageCount == 0;
}

void WebXrArService::update(const ArFrameContext& context) {
    const std::string json = webXrJs().frameData();
    // Latches at the first frame text and stays set after the session ends; tracksImages() answers
    // true until then.
    m_sessionRan = m_sessionRan || !json.empty();
    m_updatedImages.clear();
    m_pointCloud.clear();
    m_touches.clear();
    m_touchEvents.clear();
    // Compares a running count instead of a flag, so a session that ended while another began
    // between two updates is noticed too.
    if (const int ended = webXrJs().sessionsEnded(); ended != m_sessionsEnded) {
        m_sessionsEnded = ended;
        forgetSession();
    }
    if (!m_viewKnown || context.view != m_view) {
        m_viewKnown = true;
        m_view = context.view;
        if (cameraAccess()) {
            // The tracker starts afresh with every scene, as the camera path does: nothing is
            // seen in the new one yet, and results of older pictures are dropped.
            webXrJs().trackerReset();
            for (const auto& image : m_images) {
                image->m_state = TrackingState::Stopped;
                image->m_seen = false;
            }
            // Anchors on images go with the sightings they hung on, and anchorState() then returns
            // nothing for them. The page need not hear of it, because createAnchor() never gave it
            // these anchors. The others stay.
            std::erase_if(m_anchors, [](const Anchor& a) { return a.image != nullptr; });
        }
    }
    // Without a frame the planes, camera, anchors and tracking flag keep their last values, while
    // the lists cleared above stay empty.
    if (json.empty()) {
        return;
    }
    // A frame the page could not describe: the last one's data stays.
    if (const std::optional<WebXrFrame> frame = parseWebXrFrame(json)) {
        takeFrame(*frame, context);
    }
    if (m_reportForgotten && m_tracking) {
        // The new session's first frame the scenes read: every image is stopped (what showed on
        // one goes); the new session's sightings count from the next frame on.
        m_reportForgotten = false;
        // takeFrame() may have listed some images already; starting over lists each exactly once.
        m_updatedImages.clear();
        for (const auto& image : m_images) {
            image->m_state = TrackingState::Stopped;
            image->m_seen = false;
            m_updatedImages.emplace_back(image.get());
        }
    }
}

// Drops what belonged to the ended session. The image objects stay, because their indices are
// registered with the page, and are merely set to Stopped. m_lastAnchor is not reset, so an id
// from the old session cannot match an anchor of the new one.
void WebXrArService::forgetSession() {
    m_tracking = false;
    for (const auto& image : m_images) {
        image->m_seen = false;
        image->m_state = TrackingState::Stopped;
    }
    // Reported once the scenes look again: a frame without tracking (a session's first frames
    // on a phone) would lose the report, and what showed on an image would stay where the
    // old session saw it, never to follow the image again.
    m_reportForgotten = true;
    m_planes.clear();
    m_points.clear();
    m_touchPoints.clear();
    m_anchors.clear();
    webXrJs().trackerReset();
}

void WebXrArService::takeTrackerResult(const WebXrFrame::Tracker& result) {
    for (const WebXrFrame::Tracker::Marker& entry : result.markers) {
        if (entry.index < 0 || entry.index >= static_cast<int>(m_images.size())) {
            continue;
        }
        Image& image = *m_images[static_cast<std::size_t>(entry.index)];
        // The marker's pose is relative to the view that came with the result, not to m_camera,
        // which may have moved on since. An unrotated view at (0, 1, 0) and a marker at (0, 0, 2)
        // give (0, 1, 2). Normalizing keeps rounding errors out of the rotation.
        if (entry.pose) {
            image.m_pose = Pose{result.view.position + result.view.rotation * entry.pose->position,
                                glm::normalize(result.view.rotation * entry.pose->rotation)};
        }
        image.m_seen = image.m_seen || entry.state == TrackingState::Tracking;
        // Lists changes of state alone; an image that merely moved is not listed, and its new pose
        // is read from the object.
        if (entry.state != image.m_state) {
            image.m_state = entry.state;
            m_updatedImages.emplace_back(&image);
        }
    }
}

// The first point in a place wins: a hit 0.005 away from a known point is dropped and the known
// one does not move. At the limit the oldest point makes room, which is the front one since new
// points are appended.
void WebXrArService::addViewPoint(const Pose& pose) {
    const bool known = std::any_of(m_points.begin(), m_points.end(), [&](const auto& p) {
        return glm::distance(p->m_pose.position, pose.position) < kFeaturePointSpacing;
    });
    if (known) {
        return;
    }
    if (m_points.size() >= kMaxFeaturePoints) {
        m_points.erase(m_points.begin());
    }
    m_points.push_back(std::make_unique<Point>(pose));
}

bool WebXrArService::inView(Vec3 point, float aspect) const {
    if (!m_camera || !m_camera->projection) {
        return false;
    }
    const ArProjection& projection = *m_camera->projection;
    const Vec3 local = glm::inverse(m_camera->pose.rotation) * (point - m_camera->pose.position);
    if (local.z < projection.nearClip || local.z > projection.farClip) {
        return false;
    }
    const float tanHalf = std::tan(glm::radians(projection.verticalFieldOfView) * 0.5f);
    return std::abs(local.y) <= local.z * tanHalf &&
           std::abs(local.x) <= local.z * tanHalf * aspect;
}

void WebXrArService::takeFrame(const WebXrFrame& frame, const ArFrameContext& context) {
    if (frame.viewport) {
        m_viewport = *frame.viewport;
    }
    m_tracking = frame.tracking;
    // A frame without a viewer keeps the last camera. One with a viewer but no field of view
    // replaces it by a camera without projection, for which inView() answers false.
    if (frame.viewer) {
        ArCameraState camera;
        camera.pose = *frame.viewer;
        if (frame.fieldOfView) {
            ArProjection projection;
            projection.verticalFieldOfView = *frame.fieldOfView;
            // The frame is shown letterboxed in the view: one wider than the view fills its
            // width and only part of its height, and sees only that part of the view's angle.
            const float viewAspect = m_viewport.y > 0.0f ? m_viewport.x / m_viewport.y : 0.0f;
            const float frameAspect = context.viewAspect.value_or(viewAspect);
            // The tangent is scaled, not the angle: a 90 degree field in a view of aspect 0.5
            // showing a frame of aspect 1 gives 2 * atan(1 * 0.5), about 53 degrees. A narrower
            // frame fills the height and keeps the full angle.
            if (viewAspect > 0.0f && frameAspect > viewAspect) {
                const float half = glm::radians(projection.verticalFieldOfView) * 0.5f;
                projection.verticalFieldOfView =
                    glm::degrees(2.0f * std::atan(std::tan(half) * viewAspect / frameAspect));
            }
            projection.nearClip = frame.nearClip.value_or(projection.nearClip);
            projection.farClip = frame.farClip.value_or(projection.farClip);
            camera.projection = projection;
        }
        m_camera = camera;
    }

    // With camera access the images are the app's tracker's, not the browser's image tracking.
    const bool tracker = cameraAccess();
    if (tracker && frame.tracker) {
        takeTrackerResult(*frame.tracker);
    }
    std::vector<bool> reported(m_images.size(), false);
    for (const WebXrFrame::Image& entry :
         tracker ? std::vector<WebXrFrame::Image>() : frame.images) {
        if (entry.index < 0 || entry.index >= static_cast<int>(m_images.size())) {
            continue;
        }
        Image& image = *m_images[static_cast<std::size_t>(entry.index)];
        reported[static_cast<std::size_t>(entry.index)] = true;
        if (entry.pose) {
            image.m_pose = *entry.pose;
        }
        // A positive width from the browser replaces the one given to addImage(); otherwise the
        // last known width stays.
        if (entry.width > 0.0f) {
            image.m_width = entry.width;
        }
        const TrackingState state = entry.tracked  ? TrackingState::Tracking
                                    : image.m_seen ? TrackingState::Paused
                                                   : TrackingState::Stopped;
        image.m_seen = image.m_seen || entry.tracked;
        if (state != image.m_state) {
            image.m_state = state;
            m_updatedImages.emplace_back(&image);
        }
    }
    // An image the browser no longer lists counts as lost from view. Checking for Tracking reports
    // this once instead of in each frame that follows.
    for (std::size_t i = 0; i < m_images.size() && !tracker; ++i) {
        Image& image = *m_images[i];
        if (!reported[i] && image.m_state == TrackingState::Tracking) {
            image.m_state = TrackingState::Paused;
            m_updatedImages.emplace_back(&image);
        }
    }

    std::vector<std::unique_ptr<Plane>> planes;
    for (const WebXrFrame::Plane& entry : frame.planes) {
        // A plane known by its id keeps its object, so handles to it stay meaningful from frame to
        // frame. Moving it out leaves a null entry in m_planes, hence the check in the search.
        // Planes the frame does not mention are destroyed when the new list replaces the old.
        auto found = std::find_if(m_planes.begin(), m_planes.end(), [&](const auto& plane) {
            return plane && plane->m_id == entry.id;
        });
        std::unique_ptr<Plane> plane =
            found != m_planes.end() ? std::move(*found) : std::make_unique<Plane>();
        plane->m_id = entry.id;
        plane->m_pose = entry.pose;
        plane->m_polygon = entry.polygon;
        Vec2 lo(std::numeric_limits<float>::max());
        Vec2 hi(std::numeric_limits<float>::lowest());
        for (const Vec2 point : plane->m_polygon) {
            lo = glm::min(lo, point);
            hi = glm::max(hi, point);
        }
        // The size of the box around the polygon: corners from (-1, -0.5) to (1, 1.5) give (2, 2).
        // An empty polygon would leave the start limits in place, so it gets zero.
        plane->m_extent = plane->m_polygon.empty() ? Vec2(0.0f) : hi - lo;
        plane->m_state = m_tracking ? TrackingState::Tracking : TrackingState::Paused;
        planes.push_back(std::move(plane));
    }
    m_planes = std::move(planes);

    for (const Pose& hit : frame.hits) {
        addViewPoint(hit);
    }
    takeTouches(frame);
    const TrackingState pointState = m_tracking ? TrackingState::Tracking : TrackingState::Paused;
    const float aspect =
        context.viewAspect.value_or(m_viewport.y > 0.0f ? m_viewport.x / m_viewport.y : 1.0f);
    // Points out of view leave the cloud but stay stored, and return to it when the camera turns
    // back. Without tracking the cloud is empty.
    for (const auto& point : m_points) {
        point->m_state = pointState;
        if (m_tracking && inView(point->m_pose.position, aspect)) {
            m_pointCloud.push_back(point->m_pose.position);
        }
    }
    for (const TouchPoint& touched : m_touchPoints) {
        touched.point->m_state = pointState;
        if (m_tracking && inView(touched.point->m_pose.position, aspect)) {
            m_pointCloud.push_back(touched.point->m_pose.position);
        }
    }

    for (Anchor& anchor : m_anchors) {
        if (anchor.image) {
            // Recomputed from the image's current pose: an offset of (0.1, 0, 0) on an unrotated
            // image at (1, 0, 0) gives (1.1, 0, 0). While the image is not tracked the anchor
            // stays at its last pose and reports Paused.
            const Pose& image = anchor.image->m_pose;
            anchor.pose = Pose{image.position + image.rotation * anchor.inImage.position,
                               image.rotation * anchor.inImage.rotation};
            anchor.tracked = anchor.image->m_state == TrackingState::Tracking;
        } else if (const auto entry = frame.anchors.find(anchor.id); entry != frame.anchors.end()) {
            anchor.tracked = entry->second.tracked;
            if (entry->second.pose) {
                anchor.pose = *entry->second.pose;
            }
        } else {
            // The browser keeps no anchor of its own: the pose stays, tracked with the session.
            anchor.tracked = m_tracking;
        }
    }
}

void WebXrArService::takeTouches(const WebXrFrame& frame) {
    for (const WebXrFrame::Touch& entry : frame.touchEvents) {
        m_touchEvents.push_back(ScreenTouch{entry.id, entry.point, entry.down});
    }
    std::vector<int> hit;
    // Keeps one point per touch id and moves it while the finger moves. The point outlives the
    // touch, until newer ones push it out or the session ends. The id is noted in hit, so that the
    // ray test below does not override the browser's own hit.
    auto place = [&](int touch, const Pose& pose) {
        hit.push_back(touch);
        auto found = std::find_if(m_touchPoints.begin(), m_touchPoints.end(),
                                  [touch](const TouchPoint& p) { return p.touch == touch; });
        if (found != m_touchPoints.end()) {
            found->point->m_pose = pose;
            return;
        }
        if (m_touchPoints.size() >= kMaxTouchPoints) {
            m_touchPoints.erase(m_touchPoints.begin());
        }
        m_touchPoints.push_back(TouchPoint{touch, std::make_unique<Point>(pose)});
    };
    if (m_tracking) {
        for (const WebXrFrame::TouchHit& entry : frame.touchHits) {
            place(entry.id, entry.pose);
        }
    }
    for (const WebXrFrame::Touch& entry : frame.touches) {
        // Fingers are reported even without tracking; just the placing of points needs it.
        m_touches.push_back(ScreenTouch{entry.id, entry.point, true});
        if (!m_tracking || std::find(hit.begin(), hit.end(), entry.id) != hit.end() || !entry.ray) {
            continue;
        }
        // No hit from the browser's hit test for touches (or none in this browser): the
        // finger's ray against the detected planes.
        if (const auto onPlane = hitTestPlanes(*entry.ray)) {
            place(entry.id, onPlane->pose);
        }
    }
}

void WebXrArService::getUpdatedImages(std::vector<Handle<ArImage>>& out) const {
    out = m_updatedImages;
}

// A new anchor counts as tracked until the next frame says otherwise. One on an image is kept
// here, as an offset from the image; for other trackables the page is asked for an anchor at the
// pose.
ArAnchorId WebXrArService::createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) {
    if (!trackable) {
        throw NullReferenceError("Cannot create an anchor: the trackable is empty or gone");
    }
    const ArAnchorId id = ++m_lastAnchor;
    Anchor anchor{id, pose, true, nullptr, Pose{}};
    for (const auto& image : m_images) {
        if (image.get() == trackable.get()) {
            // The inverse of what takeFrame() does: an image at (1, 0, 0) without rotation and a
            // pose at (1.1, 0, 0) give the offset (0.1, 0, 0).
            const Quat inverse = glm::inverse(image->m_pose.rotation);
            anchor.image = image.get();
            anchor.inImage =
                Pose{inverse * (pose.position - image->m_pose.position), inverse * pose.rotation};
        }
    }
    m_anchors.push_back(anchor);
    if (anchor.image) {
        return id;
    }
    const Pose xr = toXr(pose);
    webXrJs().createAnchor(static_cast<double>(id), xr.position.x, xr.position.y, xr.position.z,
                           xr.rotation.x, xr.rotation.y, xr.rotation.z, xr.rotation.w);
    return id;
}

std::optional<ArAnchorState> WebXrArService::anchorState(ArAnchorId id) const {
    // Ids grow: the list is sorted by them.
    auto found = std::lower_bound(m_anchors.begin(), m_anchors.end(), id,
                                  [](const Anchor& a, ArAnchorId key) { return a.id < key; });
    if (found == m_anchors.end() || found->id != id) {
        return std::nullopt;
    }
    return ArAnchorState{found->pose,
                         found->tracked ? TrackingState::Tracking : TrackingState::Paused};
}

void WebXrArService::destroyAnchor(ArAnchorId id) {
    const auto before = m_anchors.size();
    std::erase_if(m_anchors, [id](const Anchor& a) { return a.id == id; });
    // An unknown or already destroyed id is ignored and does not reach the page.
    if (m_anchors.size() != before) {
        webXrJs().destroyAnchor(static_cast<double>(id));
    }
}

void WebXrArService::getPlanes(std::vector<Handle<ArPlane>>& out) const {
    out.clear();
    for (const auto& plane : m_planes) {
        out.emplace_back(plane.get());
    }
}

void WebXrArService::getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const {
    out.clear();
    for (const auto& point : m_points) {
        out.emplace_back(point.get());
    }
    for (const TouchPoint& touched : m_touchPoints) {
        out.emplace_back(touched.point.get());
    }
}

// Indices hold until the next update(), which rebuilds the cloud.
Vec3 WebXrArService::pointCloudPoint(int index) const {
    if (index < 0 || index >= pointCloudCount()) {
        throw IndexError("Point cloud index " + std::to_string(index) + " is out of range (" +
                         std::to_string(pointCloudCount()) + " points)");
    }
    return m_pointCloud[static_cast<std::size_t>(index)];
}

// Finds the nearest plane whose polygon the ray meets, from either side. From (0, 1.5, 0) straight
// down onto a level plane at height 0, denom is -1 and t = -1.5 / -1 = 1.5. Rays almost parallel
// to a plane are skipped before the division, as are polygons of fewer than three corners; t must
// be positive, which leaves out planes behind the origin.
std::optional<ArHit> WebXrArService::hitTestPlanes(const Ray& ray) const {
    if (!m_tracking) {
        return std::nullopt;
    }
    std::optional<ArHit> best;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const auto& plane : m_planes) {
        const Vec3 normal = math::up(plane->m_pose.rotation);
        const float denom = glm::dot(ray.direction, normal);
        if (std::abs(denom) < 1e-6f || plane->m_polygon.size() < 3) {
            continue;
        }
        const float t = glm::dot(plane->m_pose.position - ray.origin, normal) / denom;
        if (t <= 0.0f || t >= bestDistance) {
            continue;
        }
        const Vec3 hit = ray.origin + ray.direction * t;
        // The polygon is given in the plane's own x and z, so the hit is brought into that frame
        // before the test.
        const Vec3 local = glm::inverse(plane->m_pose.rotation) * (hit - plane->m_pose.position);
        if (!insidePolygon(plane->m_polygon, Vec2(local.x, local.z))) {
            continue;
        }
        bestDistance = t;
        best = ArHit{Pose{hit, plane->m_pose.rotation}, Handle<ArTrackable>(plane.get())};
    }
    return best;
}

} // namespace flowlens::web
