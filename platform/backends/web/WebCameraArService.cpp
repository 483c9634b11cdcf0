/*
 * Turns the reports of the page's marker tracker into marker states, marker poses and a camera
 * projection. Each update clears the list of changed images, starts over if the view is new, then
 * takes one report and applies it through takeReport and takeResult. The page and m_images number
 * the markers alike, so an index in a report picks the image directly. Anchors on a marker keep a
 * pose relative to it and are placed in the world only when anchorState is asked.
 */
#include "platform/backends/web/WebCameraArService.h"

#include "platform/core/Errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
void flowlens_cam_add_marker(int index, const unsigned char* rgba, int width, int height,
                             float widthMetres);
void flowlens_cam_set_calibration(const char* text);
void flowlens_cam_set_active(int on);
void flowlens_cam_reset();
char* flowlens_cam_take();
}

namespace flowlens::web {

using Json = nlohmann::json;

// The service writes these fields directly. The width starts as the registered one and gives way
// to the tracker's own measure when a report has one.
class WebCameraArService::Image final : public ArImage {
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
};

WebCameraArService::WebCameraArService() = default;
WebCameraArService::~WebCameraArService() = default;

void WebCameraArService::addImage(int width, int height, const std::vector<unsigned char>& rgba,
                                  float widthMetres) {
    // RGBA8 takes four bytes per pixel, so 640 x 480 needs at least 1228800 bytes. A picture that
    // fails the check takes no index.
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) {
        return;
    }
    const int index = static_cast<int>(m_images.size());
    flowlens_cam_add_marker(index, rgba.data(), width, height, widthMetres);
    m_images.push_back(std::make_unique<Image>(index, widthMetres));
}

void WebCameraArService::setCalibration(const std::string& json) {
    flowlens_cam_set_calibration(json.c_str());
}

void WebCameraArService::setActive(bool on) {
    // Only a change reaches the page, so this may be called every frame with the same value.
    if (on != m_active) {
        m_active = on;
        flowlens_cam_set_active(on ? 1 : 0);
    }
}

void WebCameraArService::setImageState(Image& image, TrackingState state) {
    // An image is listed as updated only when its state changes; a new pose alone does not list
    // it.
    if (image.m_state != state) {
        image.m_state = state;
        m_updatedImages.emplace_back(&image);
    }
}

void WebCameraArService::update(const ArFrameContext& frame) {
    m_updatedImages.clear();
    if (frame.viewAspect) {
        m_viewAspect = *frame.viewAspect;
    }
    // m_started forces the reset on the first update even if the view is 0, the value m_view
    // starts with.
    if (!m_started || frame.view != m_view) {
        // A new scene is a new session: nothing was seen in it yet.
        m_started = true;
        m_view = frame.view;
        flowlens_cam_reset();
        for (const auto& image : m_images) {
            // Set directly rather than through setImageState, so the reset itself does not list
            // the images as updated.
            image->m_state = TrackingState::Stopped;
        }
        std::erase_if(m_anchors, [](const Anchor& a) { return a.image != nullptr; });
    }
    // The buffer is ours to free once its text is copied; freeing null does nothing.
    char* text = flowlens_cam_take();
    const std::string json = text ? text : "";
    std::free(text);
    try {
        takeReport(json);
    } catch (const Json::exception&) {
        // A report the page could not describe: what was known stays.
    }
    // Runs after the report, so a camera that has just stopped pauses its markers in the same
    // update. Markers that were never found stay Stopped.
    if (!isTracking()) {
        for (const auto& image : m_images) {
            if (image->m_state == TrackingState::Tracking) {
                setImageState(*image, TrackingState::Paused);
            }
        }
    }
}

void WebCameraArService::takeReport(const std::string& text) {
    if (text.empty()) {
        return;
    }
    const Json report = Json::parse(text);
    m_state = report.value("state", std::string("off"));
    m_error = report.value("error", std::string());
    if (report.contains("result") && report.at("result").is_object()) {
        takeResult(report.at("result"));
    }
}

void WebCameraArService::takeResult(const Json& result) {
    if (result.contains("intrinsics")) {
        // Entries 1, 4 and 5 are the focal length down the picture, its width and its height. A
        // short array makes at() throw, which update catches.
        const Json& k = result.at("intrinsics");
        m_fy = k.at(1).get<double>();
        m_pictureWidth = k.at(4).get<int>();
        m_pictureHeight = k.at(5).get<int>();
    }
    for (const Json& entry : result.value("markers", Json::array())) {
        // A missing index becomes -1 and is skipped with the others out of range.
        const int index = entry.value("index", -1);
        if (index < 0 || index >= static_cast<int>(m_images.size())) {
            continue;
        }
        Image& image = *m_images[static_cast<std::size_t>(index)];
        // An entry without a pose leaves the last one in place, which is what a paused marker
        // shows. The rotation is normalised because turning a vector by a quaternion assumes unit
        // length.
        if (entry.contains("pose")) {
            const Json& p = entry.at("pose").at("p");
            const Json& q = entry.at("pose").at("q");
            image.m_pose =
                Pose{Vec3(p.at(0).get<float>(), p.at(1).get<float>(), p.at(2).get<float>()),
                     glm::normalize(Quat(q.at(0).get<float>(), q.at(1).get<float>(),
                                         q.at(2).get<float>(), q.at(3).get<float>()))};
        }
        if (entry.contains("extent") && entry.at("extent").at(0).get<float>() > 0.0f) {
            image.m_width = entry.at("extent").at(0).get<float>();
        }
        const std::string state = entry.value("state", std::string("stopped"));
        setImageState(image, state == "tracking" ? TrackingState::Tracking
                             : state == "paused" ? TrackingState::Paused
                                                 : TrackingState::Stopped);
    }
}

std::optional<ArCameraState> WebCameraArService::camera() const {
    ArCameraState state;
    if (m_fy > 0.0 && m_pictureWidth > 0 && m_pictureHeight > 0) {
        // The picture covers the frame: a frame wider than the picture shows only a band of its
        // height, and sees only that band's angle.
        double shown = m_pictureHeight;
        const double pictureAspect = double(m_pictureWidth) / double(m_pictureHeight);
        if (m_viewAspect > 0.0f && m_viewAspect > pictureAspect) {
            // For a 640 x 480 picture in a 16:9 frame, 640 / 1.778 leaves 360 rows in view. With a
            // focal length of 500 the angle is 2 * atan(180 / 500), about 39.6 degrees, instead of
            // 51.3 for all 480 rows.
            shown = m_pictureWidth / double(m_viewAspect);
        }
        ArProjection projection;
        projection.verticalFieldOfView = static_cast<float>(2.0 * std::atan(shown / 2.0 / m_fy) *
                                                            180.0 / 3.14159265358979323846);
        state.projection = projection;
    }
    return state;
}

void WebCameraArService::getUpdatedImages(std::vector<Handle<ArImage>>& out) const {
    out = m_updatedImages;
}

ArAnchorId WebCameraArService::createAnchor(const Handle<ArTrackable>& trackable,
                                            const Pose& pose) {
    if (!trackable) {
        throw NullReferenceError("Cannot create an anchor: the trackable is empty or gone");
    }
    Anchor anchor;
    anchor.id = ++m_lastAnchor;
    anchor.pose = pose;
    for (const auto& image : m_images) {
        if (image.get() == trackable.get()) {
            // Moves the pose into the marker's own space. With an unrotated marker at (0, 0, 2),
            // an anchor at (0, 1, 2) is kept as (0, 1, 0); once the marker is at (1, 0, 3),
            // anchorState gives (1, 1, 3). A trackable that is none of these images leaves the
            // pose in the world.
            const Quat inverse = glm::inverse(image->m_pose.rotation);
            anchor.image = image.get();
            anchor.pose =
                Pose{inverse * (pose.position - image->m_pose.position), inverse * pose.rotation};
        }
    }
    m_anchors.push_back(anchor);
    return anchor.id;
}

std::optional<ArAnchorState> WebCameraArService::anchorState(ArAnchorId id) const {
    const auto found = std::find_if(m_anchors.begin(), m_anchors.end(),
                                    [id](const Anchor& a) { return a.id == id; });
    // Covers destroyed anchors and also those on markers that a change of view removed.
    if (found == m_anchors.end()) {
        return std::nullopt;
    }
    if (!found->image) {
        return ArAnchorState{found->pose,
                             isTracking() ? TrackingState::Tracking : TrackingState::Paused};
    }
    // The reverse of the step in createAnchor, with the marker's latest pose, so the anchor moves
    // with it and shares its state.
    const Pose& image = found->image->m_pose;
    return ArAnchorState{Pose{image.position + image.rotation * found->pose.position,
                              glm::normalize(image.rotation * found->pose.rotation)},
                         found->image->m_state};
}

void WebCameraArService::destroyAnchor(ArAnchorId id) {
    std::erase_if(m_anchors, [id](const Anchor& a) { return a.id == id; });
}

Vec3 WebCameraArService::pointCloudPoint(int index) const {
    throw IndexError("Point cloud index " + std::to_string(index) +
                     " is out of range (a plain camera has no points)");
}

} // namespace flowlens::web
