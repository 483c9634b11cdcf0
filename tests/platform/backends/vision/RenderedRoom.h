#pragma once
// The simulated room drawn for the tracker: the default environment's markers (or others) at a
// small picture size, the truth to compare with, and a marker database made from the pictures.
#include "app/run/EnvironmentMarkers.h"
#include "platform/backends/simulated_ar/CameraPath.h"
#include "platform/backends/simulated_ar/RoomRenderer.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "platform/backends/vision/MarkerTracker.h"
#include "platform/backends/vision/PictureConversion.h"

#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

namespace flowlens::test {

struct RenderedRoom {
    explicit RenderedRoom(SimulatedEnvironment env = defaultEnvironment(), int width = 320,
                          int height = 240)
        : environment(std::move(env)), intrinsics(CameraIntrinsics::fromFieldOfView(
                                           environment.camera.fieldOfView, width, height)),
          renderer(std::make_unique<RoomRenderer>(environment)) {}

    std::vector<MarkerReference> database() const { return markerDatabase(environment.markers); }

    static Pose looking(Vec3 from, Vec3 at) { return Pose{from, CameraPath::lookingAt(from, at)}; }

    // The picture from `camera`; with `cover`, marker `covered` is hidden under a grey card.
    cv::Mat shoot(const Pose& camera, int covered = -1) const {
        std::vector<unsigned char> rgba;
        renderer->render(camera, environment.camera.fieldOfView, intrinsics.width,
                         intrinsics.height, rgba);
        cv::Mat gray = grayFromBottomUpRgba(rgba.data(), intrinsics.width, intrinsics.height);
        if (covered >= 0) {
            const EnvironmentMarker& m = environment.markers[static_cast<std::size_t>(covered)];
            std::vector<cv::Point> card;
            for (Vec2 c :
                 {Vec2(-0.6f, -0.6f), Vec2(0.6f, -0.6f), Vec2(0.6f, 0.6f), Vec2(-0.6f, 0.6f)}) {
                const Vec3 w =
                    m.pose.position + m.pose.rotation * Vec3(c.x * m.width, 0, c.y * m.height());
                const Vec3 l = glm::inverse(camera.rotation) * (w - camera.position);
                card.emplace_back(cvRound(intrinsics.cx + intrinsics.fx * l.x / l.z),
                                  cvRound(intrinsics.cy - intrinsics.fy * l.y / l.z));
            }
            cv::fillConvexPoly(gray, card, cv::Scalar(140));
        }
        return gray;
    }

    SimulatedEnvironment environment;
    CameraIntrinsics intrinsics;
    std::unique_ptr<RoomRenderer> renderer;
};

} // namespace flowlens::test
