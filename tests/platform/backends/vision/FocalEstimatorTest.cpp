// The focal length told by views of a rectangle, made exactly with a known camera: slanted
// views settle it, views face on leave the guess, and a shape no rectangle makes adds nothing.
#include "platform/backends/vision/FocalEstimator.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <vector>

using namespace flowlens;

namespace {

constexpr int kHeight = 480;

// A 0.2 × 0.15 m rectangle's corners (in its plane) and where a camera of focal length `focal`
// sees them (relative to the principal point) when it is turned by `rotation` (Rodrigues)
// `distance` metres in front of the camera.
struct View {
    std::vector<cv::Point2f> plane;
    std::vector<cv::Point2f> picture;
};

View view(double focal, cv::Vec3d rotation, double distance, cv::Point2d shift = {}) {
    View v;
    v.plane = {{-0.1f, 0.075f}, {0.1f, 0.075f}, {0.1f, -0.075f}, {-0.1f, -0.075f}};
    cv::Matx33d r;
    cv::Rodrigues(rotation, r);
    for (const cv::Point2f& p : v.plane) {
        const cv::Vec3d c = r * cv::Vec3d(p.x, p.y, 0.0) + cv::Vec3d(shift.x, shift.y, distance);
        v.picture.emplace_back(static_cast<float>(focal * c[0] / c[2]),
                               static_cast<float>(focal * c[1] / c[2]));
    }
    return v;
}

} // namespace

TEST(FocalEstimatorTest, SlantedViewsTellTheFocalLengthAndViewsFaceOnDoNot) {
    struct Case {
        const char* what;
        double focal; // the camera's, in pixels
    };
    const Case cases[] = {{"a long lens (20 deg)", kHeight / (2.0 * std::tan(10.0 * CV_PI / 180))},
                          {"a common one (60 deg)", kHeight / (2.0 * std::tan(30.0 * CV_PI / 180))},
                          {"a wide one (90 deg)", kHeight / 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guessed as a 45-degree lens; at the distance where the rectangle is 150 pixels wide.
        FocalEstimator estimator;
        const double guess = kHeight / (2.0 * std::tan(22.5 * CV_PI / 180));
        estimator.reset(guess, kHeight);
        const double distance = 0.2 * c.focal / 150.0;
        // Face on it says nothing: the guess stays, unsettled.
        estimator.add(estimator.misfit(view(c.focal, {0, 0, 0.3}, distance).plane,
                                       view(c.focal, {0, 0, 0.3}, distance).picture));
        EXPECT_NEAR(estimator.focalLength(), guess, 0.01 * guess);
        EXPECT_FALSE(estimator.settled());
        // One view at 40 degrees tells it.
        const View slanted = view(c.focal, {0.7, 0.0, 0.2}, distance, {0.02, -0.01});
        const std::vector<double> misfit = estimator.misfit(slanted.plane, slanted.picture);
        ASSERT_EQ(misfit.empty(), false);
        EXPECT_NEAR(estimator.focalLengthWith(misfit), c.focal, 0.01 * c.focal);
        EXPECT_NEAR(estimator.focalLength(), guess, 0.01 * guess) << "not added yet";
        estimator.add(misfit);
        estimator.add(estimator.misfit(view(c.focal, {-0.3, 0.5, -0.4}, distance).plane,
                                       view(c.focal, {-0.3, 0.5, -0.4}, distance).picture));
        EXPECT_NEAR(estimator.focalLength(), c.focal, 0.005 * c.focal);
        EXPECT_TRUE(estimator.settled());
    }
}

TEST(FocalEstimatorTest, CornersNoRectangleMakesAreNoView) {
    FocalEstimator estimator;
    EXPECT_TRUE(estimator.misfit(view(500, {0.5, 0, 0}, 1.0).plane, {}).empty()) << "not started";
    estimator.reset(580.0, kHeight);
    // Three corners on a line.
    const std::vector<cv::Point2f> plane = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_TRUE(estimator.misfit(plane, {{0, 0}, {10, 0}, {20, 0}, {0, 10}}).empty());
    // No view (the misfit of one that was none) changes nothing.
    const double before = estimator.focalLength();
    estimator.add({});
    EXPECT_EQ(estimator.focalLength(), before);
}
