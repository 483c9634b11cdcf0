#pragma once
// Chessboard calibration of a camera from its pictures: the board's inner corners are found in
// each picture given, and once enough views have been collected, OpenCV's calibration gives
// the intrinsics with their distortion.
//
// Thread: one at a time.
#include "platform/backends/vision/CameraIntrinsics.h"
#include "platform/core/Result.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace flowlens {

struct CalibrationSettings {
    // Inner corners of the board: columns × rows (a board of 10 × 7 squares has 9 × 6).
    cv::Size board{9, 6};
    // The side of one square in metres (only the scale of the board's poses depends on it).
    double square = 0.025;
    // Views needed, and the least a new view's corners must differ from every kept one (mean
    // movement in pixels), so that a still camera does not fill the set with one view.
    int views = 15;
    double minMovement = 20.0;
};

// What became of a picture given to CameraCalibration::add.
enum class CalibrationView {
    Kept,
    // No board in it (or not 8-bit gray).
    NoBoard,
    // The board where a kept view has it already.
    LikeOneBefore,
    // Another size than the views kept: another camera, or another mode of it.
    OtherSize,
};

class CameraCalibration {
public:
    explicit CameraCalibration(CalibrationSettings settings = {}) : m_settings(settings) {}

    // Looks for the board in an 8-bit gray picture and keeps it as a new view when it differs
    // from the views kept; a picture of another size than the first view is not looked at.
    CalibrationView add(const cv::Mat& gray);
    int viewCount() const { return static_cast<int>(m_views.size()); }
    bool enough() const { return viewCount() >= m_settings.views; }

    // Calibrates from the views kept (at least 3); a failure saying why otherwise.
    Result<CameraIntrinsics> calibrate() const;

private:
    CalibrationSettings m_settings;
    cv::Size m_size;
    std::vector<std::vector<cv::Point2f>> m_views;
};

} // namespace flowlens
