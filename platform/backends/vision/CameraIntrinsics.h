#pragma once
// A pinhole camera's intrinsics in OpenCV's convention: pixel (0, 0) is the centre of the top-left
// pixel, x to the right, y down; focal lengths in pixels; distortion as k1, k2, p1, p2, k3.
//
// Files: JSON written by `flowlens calibrate` and read by `flowlens run --intrinsics`:
//   { "width": 640, "height": 480, "fx": 554.3, "fy": 554.3, "cx": 319.5, "cy": 239.5,
//     "distortion": [0, 0, 0, 0, 0], "rms": 0.31 }
// ("rms", the calibration's reprojection error in pixels, is optional and informative only.)
//
// Thread: plain values, any thread.
#include "platform/core/Result.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <string>

namespace flowlens {

struct CameraIntrinsics {
    int width = 0;
    int height = 0;
    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    std::array<double, 5> distortion{};
    double rms = 0.0;
    // The focal length is a guess (no calibration, no AR runtime that knows its lens): the
    // tracker estimates the camera's own from the markers it sees and uses that instead.
    bool guessed = false;

    // A distortion-free camera of `width` × `height` with square pixels and a vertical field of
    // view of `verticalFieldOfView` degrees, centred: fx = fy = height / (2 tan(fov / 2)),
    // cx = width / 2 − 0.5, cy = height / 2 − 0.5. This is exactly the simulated room's camera.
    static CameraIntrinsics fromFieldOfView(double verticalFieldOfView, int width, int height);

    // The same camera for a picture of another size (a camera that delivers a different mode).
    CameraIntrinsics scaledTo(int newWidth, int newHeight) const;

    bool valid() const { return width > 0 && height > 0 && fx > 0.0 && fy > 0.0; }
    cv::Matx33d matrix() const { return {fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0}; }
    cv::Mat distortionCoefficients() const;
};

// The largest intrinsics file read: the file holds a dozen numbers, a few hundred bytes.
inline constexpr std::size_t kMaxIntrinsicsFileBytes = std::size_t{64} * 1024;

// Reads and checks the file: a regular file of at most kMaxIntrinsicsFileBytes (a device, a FIFO
// or a folder is refused without waiting on it), every field present and of its kind, then
// checkIntrinsics(). A failure names the file and the field.
Result<CameraIntrinsics> readIntrinsicsFile(const std::string& path);
// Whether these intrinsics can be a camera's; a failure says why not: a field of view across or
// down the picture outside 1..179 degrees, or a principal point off the picture.
Status checkIntrinsics(const CameraIntrinsics& intrinsics);
// The JSON text of the file format above.
std::string intrinsicsJson(const CameraIntrinsics& intrinsics);

} // namespace flowlens
