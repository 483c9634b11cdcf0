#pragma once
// The AR service of a plain camera: a V4L2 webcam or a video file read through OpenCV. It knows
// only the picture: the camera stays at the world's origin looking along +z (y up), its
// projection comes from the intrinsics, and it detects no planes and no feature points. Put a
// VisionArService around it to find markers in the pictures.
//
// Sources: as VideoSource opens them. A file plays at its own frame rate against the frame time and
// holds its last picture at the end; a device gives its newest picture at every update.
//
// Intrinsics: the ones given (scaled to the picture), else a vertical field of view of
// kDefaultFieldOfView degrees, centred, without distortion: close to a common laptop webcam,
// and marked as a guess, so that the tracker estimates the lens's own focal length.
//
// Thread: frame thread only.
#include "platform/backends/vision/CameraIntrinsics.h"
#include "platform/backends/vision/VideoSource.h"
#include "platform/services/ArService.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowlens {

class PlainCameraService final : public ArService {
public:
    static constexpr float kDefaultFieldOfView = 45.0f;

    // Opens `source` and reads its first picture; a failure naming the source and the fault
    // when it cannot be opened or gives no picture (a corrupt or empty file).
    static Result<std::unique_ptr<PlainCameraService>>
    open(const std::string& source, std::optional<CameraIntrinsics> intrinsics);
    ~PlainCameraService() override;

    // --- ArService ---
    void update(const ArFrameContext& frame) override;
    std::optional<ArCameraState> camera() const override;
    bool isTracking() const override { return true; }
    void getUpdatedImages(std::vector<Handle<ArImage>>& out) const override { out.clear(); }
    using ArService::createAnchor;
    ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) override;
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override;
    void destroyAnchor(ArAnchorId id) override;
    void getPlanes(std::vector<Handle<ArPlane>>& out) const override { out.clear(); }
    void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const override { out.clear(); }
    int pointCloudCount() const override { return 0; }
    Vec3 pointCloudPoint(int index) const override;
    std::optional<ArHit> hitTestPlanes(const Ray&) const override { return std::nullopt; }
    ArCameraImage cameraImage() const override;

    // The intrinsics of the pictures (scaled to their size).
    const CameraIntrinsics& intrinsics() const { return m_intrinsics; }
    // Whether a video file has played to its end.
    bool ended() const { return m_ended; }

private:
    PlainCameraService() = default;
    bool read();

    struct Anchor {
        ArAnchorId id = 0;
        Handle<ArTrackable> trackable;
        Pose pose;
    };

    std::unique_ptr<VideoSource> m_source;
    bool m_ended = false;
    long m_framesRead = 0;
    CameraIntrinsics m_intrinsics;
    std::vector<unsigned char> m_pixels;
    unsigned long long m_version = 0;
    std::vector<Anchor> m_anchors;
    ArAnchorId m_lastAnchorId = 0;
};

} // namespace flowlens
