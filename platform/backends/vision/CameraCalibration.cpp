/*
 * Collects distinct chessboard views and solves a pinhole camera from them. Each picture passes
 * through add(), which rejects it or stores its refined corners in m_views; calibrate() then pairs
 * every stored view with one flat model of the board. Both rely on the same corner order, and on
 * m_size, which the first kept view sets.
 */
#include "platform/backends/vision/CameraCalibration.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace flowlens {

CalibrationView CameraCalibration::add(const cv::Mat& gray) {
    if (gray.empty() || gray.type() != CV_8UC1) {
        return CalibrationView::NoBoard;
    }
    if (!m_size.empty() && gray.size() != m_size) {
        return CalibrationView::OtherSize;
    }
    std::vector<cv::Point2f> corners;
    if (!cv::findChessboardCorners(gray, m_settings.board, corners,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE |
                                       cv::CALIB_CB_FAST_CHECK)) {
        return CalibrationView::NoBoard;
    }
    // Refinement comes before the comparison below, so new and kept corners are both at sub-pixel
    // precision.
    cv::cornerSubPix(gray, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    for (const auto& kept : m_views) {
        double movement = 0.0;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            movement += cv::norm(corners[i] - kept[i]);
        }
        // The mean distance over corners of equal index decides: with the defaults, 54 corners all
        // shifted by (12, 16) average exactly 20 pixels, which is not below minMovement, so the
        // view is kept.
        if (movement / static_cast<double>(corners.size()) < m_settings.minMovement) {
            return CalibrationView::LikeOneBefore;
        }
    }
    // Set only here, so a rejected picture never fixes the size.
    m_size = gray.size();
    m_views.push_back(std::move(corners));
    return CalibrationView::Kept;
}

Result<CameraIntrinsics> CameraCalibration::calibrate() const {
    // This minimum is separate from m_settings.views, which only enough() consults.
    if (m_views.size() < 3) {
        return failure("the chessboard was found in " + std::to_string(m_views.size()) +
                       " distinct view" + (m_views.size() == 1 ? "" : "s") +
                       "; calibration needs at least 3");
    }
    // Row by row, as OpenCV lists the found corners: with the defaults, index 10 is r = 1, c = 1,
    // at (0.025, 0.025, 0).
    std::vector<cv::Point3f> board;
    for (int r = 0; r < m_settings.board.height; ++r) {
        for (int c = 0; c < m_settings.board.width; ++c) {
            board.emplace_back(static_cast<float>(c * m_settings.square),
                               static_cast<float>(r * m_settings.square), 0.0f);
        }
    }
    const std::vector<std::vector<cv::Point3f>> objects(m_views.size(), board);
    cv::Mat k, d;
    std::vector<cv::Mat> rvecs, tvecs;
    double rms = 0.0;
    try {
        rms = cv::calibrateCamera(objects, m_views, m_size, k, d, rvecs, tvecs);
    } catch (const cv::Exception& e) {
        return failure(std::string("the calibration failed: ") + e.what());
    }
    if (!std::isfinite(rms) || k.empty()) {
        return failure("the calibration did not converge");
    }
    CameraIntrinsics c;
    c.width = m_size.width;
    c.height = m_size.height;
    c.fx = k.at<double>(0, 0);
    c.fy = k.at<double>(1, 1);
    c.cx = k.at<double>(0, 2);
    c.cy = k.at<double>(1, 2);
    // Bounded by both sizes; coefficients the solver does not return stay zero.
    for (int i = 0; i < 5 && i < static_cast<int>(d.total()); ++i) {
        c.distortion[static_cast<std::size_t>(i)] = d.at<double>(i);
    }
    c.rms = rms;
    return c;
}

} // namespace flowlens
