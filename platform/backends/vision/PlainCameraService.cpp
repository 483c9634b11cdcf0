/*
 * Plays pictures from a video source as an AR service whose camera never moves. Opening reads one
 * picture, so the size and intrinsics are settled before the object is handed out. Each later
 * update may read more, and every successful read replaces one shared pixel buffer and raises its
 * version. Anchors are a plain list beside this, keeping the pose they were created with.
 */
#include "platform/backends/vision/PlainCameraService.h"

#include "platform/core/Errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace flowlens {

Result<std::unique_ptr<PlainCameraService>>
PlainCameraService::open(const std::string& source, std::optional<CameraIntrinsics> intrinsics) {
    std::unique_ptr<PlainCameraService> s(new PlainCameraService());
    s->m_source = TRY(VideoSource::open(source));
    if (!s->read()) {
        return failure("--camera " + source + ": no picture could be read (a corrupt or empty " +
                       (s->m_source->isFile() ? "video)" : "stream)"));
    }
    // The read above has already put the first picture's size into m_intrinsics, so it must come
    // before this.
    const int width = s->m_intrinsics.width;
    const int height = s->m_intrinsics.height;
    if (intrinsics) {
        s->m_intrinsics = intrinsics->scaledTo(width, height);
    } else {
        // A guess: the tracker estimates the lens from the markers (see MarkerTracker).
        s->m_intrinsics = CameraIntrinsics::fromFieldOfView(kDefaultFieldOfView, width, height);
        s->m_intrinsics.guessed = true;
    }
    return s;
}

PlainCameraService::~PlainCameraService() = default;

bool PlainCameraService::read() {
    cv::Mat frame;
    if (!m_source->read(frame)) {
        return false;
    }
    ++m_framesRead;
    cv::Mat rgba;
    switch (frame.channels()) {
    case 1:
        cv::cvtColor(frame, rgba, cv::COLOR_GRAY2RGBA);
        break;
    case 4:
        cv::cvtColor(frame, rgba, cv::COLOR_BGRA2RGBA);
        break;
    default:
        cv::cvtColor(frame, rgba, cv::COLOR_BGR2RGBA);
        break;
    }
    // The service's pictures run bottom to top.
    cv::flip(rgba, rgba, 0);
    // The copy needs rows without gaps; cvtColor has just allocated rgba, so its bytes are
    // contiguous.
    m_pixels.assign(rgba.data, rgba.data + rgba.total() * 4);
    // Also handles a source that changes size while running: the intrinsics then follow the new
    // picture.
    if (rgba.cols != m_intrinsics.width || rgba.rows != m_intrinsics.height) {
        m_intrinsics = m_intrinsics.valid() ? m_intrinsics.scaledTo(rgba.cols, rgba.rows)
                                            : CameraIntrinsics{rgba.cols, rgba.rows};
    }
    ++m_version;
    return true;
}

void PlainCameraService::update(const ArFrameContext& frame) {
    // A failed device read is ignored: the previous picture and version stay, and m_ended is not
    // set.
    if (!m_source->isFile()) {
        read();
        return;
    }
    // A file plays at its own rate: the frame due at this time, reading past the ones skipped.
    const long due = static_cast<long>(std::floor(frame.time * m_source->framesPerSecond())) + 1;
    // At 30 frames per second and time 0.5, due is 15 + 1 = 16; open() has read one, so up to 15
    // more are read and only the last stays in m_pixels.
    while (!m_ended && m_framesRead < due) {
        m_ended = !read();
    }
}

std::optional<ArCameraState> PlainCameraService::camera() const {
    ArProjection p;
    // With a height of 480 and fy of 240 this gives 2 * atan(1), or 90 degrees.
    p.verticalFieldOfView = static_cast<float>(
        2.0 * std::atan(m_intrinsics.height / (2.0 * m_intrinsics.fy)) * 180.0 / CV_PI);
    p.nearClip = 0.01f;
    p.farClip = 100.0f;
    return ArCameraState{Pose{}, p};
}

ArCameraImage PlainCameraService::cameraImage() const {
    return ArCameraImage::rgba8(m_intrinsics.width, m_intrinsics.height, &m_pixels,
                                ImageRowOrder::BottomUp, m_version);
}

ArAnchorId PlainCameraService::createAnchor(const Handle<ArTrackable>& trackable,
                                            const Pose& pose) {
    if (!trackable) {
        throw NullReferenceError("Cannot create an anchor: the trackable is empty or gone");
    }
    // Incremented before use, so ids start at 1 and are not reused after an anchor is destroyed.
    m_anchors.push_back(Anchor{++m_lastAnchorId, trackable, pose});
    return m_lastAnchorId;
}

std::optional<ArAnchorState> PlainCameraService::anchorState(ArAnchorId id) const {
    for (const Anchor& a : m_anchors) {
        if (a.id == id) {
            // An anchor outlives its trackable: once that is gone the pose is still returned, with
            // the state Stopped.
            const ArTrackable* t = a.trackable.get();
            return ArAnchorState{a.pose, t ? t->trackingState() : TrackingState::Stopped};
        }
    }
    return std::nullopt;
}

void PlainCameraService::destroyAnchor(ArAnchorId id) {
    // An unknown id removes nothing.
    std::erase_if(m_anchors, [id](const Anchor& a) { return a.id == id; });
}

Vec3 PlainCameraService::pointCloudPoint(int index) const {
    throw IndexError("Point cloud index " + std::to_string(index) +
                     " is out of range (0 points: a plain camera finds none)");
}

} // namespace flowlens
