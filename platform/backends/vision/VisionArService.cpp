/*
 * Adds picture-based marker tracking on top of another AR service. Each update() runs the inner
 * service first, then hands its camera picture to the tracker, whose observations the Image
 * objects expose. Anchors on those images are kept here as offsets from the marker, while anchors
 * on other trackables are passed to the inner service and only mapped by id. Camera state comes
 * from the inner service too, with the field of view replaced once the tracker has estimated a
 * better focal length.
 */
#include "platform/backends/vision/VisionArService.h"

#include "platform/backends/vision/PictureConversion.h"
#include "platform/core/Errors.h"

#include <algorithm>
#include <cmath>

namespace flowlens {

// A marker as the tracker sees it.
class VisionArService::Image final : public ArImage {
public:
    explicit Image(const MarkerObservation* observation) : m_observation(observation) {}
    TrackingState trackingState() const override { return m_observation->state; }
    int databaseIndex() const override { return m_observation->databaseIndex; }
    Pose centerPose() const override { return m_observation->pose; }
    float extentX() const override { return m_observation->extent.x; }

private:
    // Not a copy: the getters read what the tracker holds now, so a handle given out earlier shows
    // the latest state.
    const MarkerObservation* m_observation;
};

VisionArService::VisionArService(ArService& inner, const std::vector<MarkerReference>& database,
                                 std::optional<CameraIntrinsics> intrinsics,
                                 TrackerSettings settings)
    : m_inner(inner), m_tracker(database, settings), m_intrinsics(intrinsics) {
    // The observations live as long as the tracker and never move: it sizes them once.
    for (const MarkerObservation& o : m_tracker.observations()) {
        m_images.push_back(std::make_unique<Image>(&o));
    }
}

VisionArService::~VisionArService() = default;

void VisionArService::update(const ArFrameContext& frame) {
    // Has to come first, since the camera state and picture read below are the inner service's
    // results for this frame.
    m_inner.update(frame);
    if (!m_started || frame.view != m_view) {
        m_started = true;
        m_view = frame.view;
        m_tracker.reset();
        // Anchors with no inner id hang on markers of the tracker just reset, so they go; the
        // inner service's anchors stay. Clearing the version makes the next picture count as new
        // even if its number is unchanged.
        std::erase_if(m_anchors, [](const Anchor& a) { return a.inner == 0; });
        m_pictureVersion = 0;
    }
    const std::optional<ArCameraState> camera = m_inner.camera();
    const ArCameraImage picture = m_inner.cameraImage();
    if (!m_inner.isTracking() || !picture.hasPixels()) {
        m_tracker.miss(frame.time);
        // What was found is lost now: the next picture is looked at even when it is the one
        // from before (tracking back on with a still camera), or the marker stays paused.
        m_pictureVersion = 0;
        return;
    }
    if (picture.version == m_pictureVersion) {
        // The same picture as before: nothing new to see. A still camera keeps what it found,
        // and the state changes of the last picture are reported once only.
        m_tracker.hold(frame.time);
        return;
    }
    m_pictureVersion = picture.version;
    const cv::Mat gray = grayFromCameraImage(picture);
    CameraIntrinsics k;
    if (m_intrinsics) {
        k = m_intrinsics->scaledTo(picture.width, picture.height);
    } else {
        // Without given intrinsics the inner camera's field of view is used, or 60 degrees when it
        // has no projection.
        const float fov =
            camera && camera->projection ? camera->projection->verticalFieldOfView : 60.0f;
        k = CameraIntrinsics::fromFieldOfView(fov, picture.width, picture.height);
    }
    // The estimated focal length is in pixels of this picture, so camera() needs the same height
    // to turn it into an angle.
    m_trackedHeight = picture.height;
    m_tracker.process(gray, k, frame.time, camera ? camera->pose : Pose{});
}

std::optional<ArCameraState> VisionArService::camera() const {
    std::optional<ArCameraState> c = m_inner.camera();
    // Intrinsics that were given as known, not guessed, never change the projection, nor does a
    // guess the tracker has not yet replaced by an estimate.
    if (c && c->projection && m_intrinsics && m_intrinsics->guessed &&
        m_tracker.focalSource() == FocalSource::Estimated && m_trackedHeight > 0) {
        // The angle is 2·atan(height / (2·focal)): a height of 480 with a focal length of 240
        // gives 2·atan(1), or 90 degrees.
        c->projection->verticalFieldOfView = static_cast<float>(
            2.0 * std::atan(m_trackedHeight / (2.0 * m_tracker.focalLength())) * 180.0 / CV_PI);
    }
    return c;
}

void VisionArService::setCameraPose(Vec3 position, Vec3 lookAt) {
    // An inner service without ArWorldControl ignores the call.
    if (auto* control = dynamic_cast<ArWorldControl*>(&m_inner)) {
        control->setCameraPose(position, lookAt);
    }
}

void VisionArService::setTracking(bool on) {
    if (auto* control = dynamic_cast<ArWorldControl*>(&m_inner)) {
        control->setTracking(on);
    }
}

bool VisionArService::stopMarker(int databaseIndex) {
    if (auto* control = dynamic_cast<ArWorldControl*>(&m_inner)) {
        control->stopMarker(databaseIndex);
    }
    // Both are told to stop the marker, but the result is the tracker's alone.
    return m_tracker.stop(databaseIndex);
}

void VisionArService::getUpdatedImages(std::vector<Handle<ArImage>>& out) const {
    out.clear();
    const auto& observations = m_tracker.observations();
    for (std::size_t i = 0; i < observations.size(); ++i) {
        if (observations[i].changed) {
            out.emplace_back(static_cast<ArImage*>(m_images[i].get()));
        }
    }
}

VisionArService::Image* VisionArService::imageOf(const ArTrackable* trackable) const {
    for (const auto& image : m_images) {
        // Identity of the object tells this service's images from the inner service's trackables,
        // which give null.
        if (image.get() == trackable) {
            return image.get();
        }
    }
    return nullptr;
}

ArAnchorId VisionArService::createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) {
    if (!trackable) {
        throw NullReferenceError("Cannot create an anchor: the trackable is empty or gone");
    }
    Anchor a;
    // Ids grow and new anchors go to the end, so m_anchors stays sorted by id, as the binary
    // search in findAnchor() needs.
    a.id = ++m_lastAnchorId;
    if (const Image* image = imageOf(trackable.get())) {
        const Pose marker = image->centerPose();
        const Quat inverse = glm::inverse(marker.rotation);
        a.image = trackable;
        // The pose is stored in the marker's own frame: with an unrotated marker at (1, 0, 0), an
        // anchor at (1, 2, 0) gets the offset (0, 2, 0).
        a.offset = Pose{inverse * (pose.position - marker.position), inverse * pose.rotation};
    } else {
        a.inner = m_inner.createAnchor(trackable, pose);
    }
    m_anchors.push_back(a);
    return a.id;
}

const VisionArService::Anchor* VisionArService::findAnchor(ArAnchorId id) const {
    const auto it = std::lower_bound(m_anchors.begin(), m_anchors.end(), id,
                                     [](const Anchor& a, ArAnchorId key) { return a.id < key; });
    return it != m_anchors.end() && it->id == id ? &*it : nullptr;
}

std::optional<ArAnchorState> VisionArService::anchorState(ArAnchorId id) const {
    const Anchor* a = findAnchor(id);
    if (!a) {
        return std::nullopt;
    }
    if (a->inner != 0) {
        return m_inner.anchorState(a->inner);
    }
    // The cast holds because createAnchor() leaves the inner id unset only for trackables that
    // imageOf() found.
    const ArImage* image = static_cast<const ArImage*>(a->image.get());
    if (!image) {
        return ArAnchorState{a->offset, TrackingState::Stopped};
    }
    const Pose marker = image->centerPose();
    // Worked out anew on each call, so the anchor follows its marker: once that marker is at (3,
    // 0, 0), the offset (0, 2, 0) gives (3, 2, 0). Normalizing keeps rounding errors out of the
    // rotation.
    return ArAnchorState{Pose{marker.position + marker.rotation * a->offset.position,
                              glm::normalize(marker.rotation * a->offset.rotation)},
                         image->trackingState()};
}

void VisionArService::destroyAnchor(ArAnchorId id) {
    const auto it = std::find_if(m_anchors.begin(), m_anchors.end(),
                                 [id](const Anchor& a) { return a.id == id; });
    if (it == m_anchors.end()) {
        // An unknown or already destroyed id is ignored.
        return;
    }
    if (it->inner != 0) {
        m_inner.destroyAnchor(it->inner);
    }
    m_anchors.erase(it);
}

} // namespace flowlens
