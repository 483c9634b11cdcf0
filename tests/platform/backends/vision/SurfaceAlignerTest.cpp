#include "platform/backends/vision/SurfaceAligner.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <string>
#include <vector>

using namespace flowlens;

namespace {

// A textured reference: smooth blobs with a few sharp-edged squares.
cv::Mat reference() {
    // 40 rows by 50 columns, enlarged eightfold to 400 by 320, so each noise value becomes a blob
    // about 8 pixels wide. The fixed seed gives the same texture on each run.
    cv::Mat noise(40, 50, CV_8UC1);
    cv::RNG rng(77);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat big;
    cv::resize(noise, big, cv::Size(400, 320), 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(big, big, cv::Size(0, 0), 3.0);
    // Stretching to 30..220 leaves room at both ends, so the squares at 10 and 245 stand out from
    // any blob.
    cv::normalize(big, big, 30, 220, cv::NORM_MINMAX);
    cv::rectangle(big, cv::Rect(60, 50, 70, 60), cv::Scalar(10), cv::FILLED);
    cv::rectangle(big, cv::Rect(250, 180, 90, 80), cv::Scalar(245), cv::FILLED);
    return big;
}

// Pixel centres lie on whole numbers, so the outer edges are half a pixel further out: a 400 by
// 320 image spans -0.5 to 399.5 and -0.5 to 319.5. The order is top left, top right, bottom right,
// bottom left, and corner lists passed to `onto` must follow it.
std::vector<cv::Point2f> corners(cv::Size s) {
    const float w = static_cast<float>(s.width) - 0.5f;
    const float h = static_cast<float>(s.height) - 0.5f;
    return {{-0.5f, -0.5f}, {w, -0.5f}, {w, h}, {-0.5f, h}};
}

// The largest distance between the places where `a` and `b` put a corner. Dividing by the third
// component makes matrices that differ only in scale compare as equal.
double cornerError(const cv::Matx33d& a, const cv::Matx33d& b, cv::Size s) {
    double worst = 0.0;
    for (const cv::Point2f& c : corners(s)) {
        const cv::Vec3d p = a * cv::Vec3d(c.x, c.y, 1.0);
        const cv::Vec3d q = b * cv::Vec3d(c.x, c.y, 1.0);
        worst = std::max(worst, std::hypot(p[0] / p[2] - q[0] / q[2], p[1] / p[2] - q[1] / q[2]));
    }
    return worst;
}

// The homography that puts the reference's corners at `to`.
cv::Matx33d onto(cv::Size s, const std::vector<cv::Point2f>& to) {
    return cv::Matx33d(cv::getPerspectiveTransform(corners(s), to));
}

} // namespace

TEST(SurfaceAlignerTest, BringsAHomographyOffByPixelsBackToTheMarker) {
    const cv::Mat ref = reference();
    const SurfaceAligner aligner(ref);
    struct Case {
        const char* what;
        std::vector<cv::Point2f> at; // the marker's corners in the picture
        double gain, offset;         // the picture's brightness against the reference's
        cv::Point2f error;           // the start's error at the first corner, in pixels
    };
    const Case cases[] = {
        {"face on, large", {{120, 90}, {520, 100}, {510, 420}, {130, 400}}, 1.0, 0.0, {1.5, -1.0}},
        {"tilted, small", {{250, 200}, {350, 190}, {360, 260}, {240, 280}}, 1.0, 0.0, {-1.0, 1.0}},
        {"darker, lower contrast",
         {{150, 120}, {400, 110}, {430, 330}, {140, 350}},
         0.6,
         20.0,
         {1.2, 1.2}},
        {"partly off the picture",
         {{-80, 100}, {300, 80}, {320, 400}, {-60, 420}},
         1.0,
         0.0,
         {1.0, -1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Matx33d truth = onto(ref.size(), c.at);
        cv::Mat picture(480, 640, CV_8UC1, cv::Scalar(128));
        // The transparent border leaves pixels the reference does not reach at the grey 128 set
        // above, so the picture must be filled before the warp.
        cv::warpPerspective(ref, picture, cv::Mat(truth), picture.size(), cv::INTER_LINEAR,
                            cv::BORDER_TRANSPARENT);
        picture.convertTo(picture, CV_8U, c.gain, c.offset);
        std::vector<cv::Mat> pyramid;
        cv::buildOpticalFlowPyramid(picture, pyramid, cv::Size(11, 11), 3, false);

        std::vector<cv::Point2f> start = c.at;
        // Opposite shifts at two opposite corners distort the shape, so a plain translation cannot
        // undo them. The smallest case, (-1, 1), is still off by about 1.41 pixels, above the 1.0
        // asserted below.
        start[0] += c.error;
        start[2] -= c.error;
        cv::Matx33d h = onto(ref.size(), start);
        ASSERT_GT(cornerError(h, truth, ref.size()), 1.0);
        const std::optional<double> rho = aligner.align(pyramid, 1, h, 10, 0.5);
        ASSERT_TRUE(rho.has_value());
        EXPECT_GT(*rho, 0.9);
        // Within a few tenths of a pixel: the reference and the picture are blurred differently
        // by their pyramids, but a slip of the pixel convention would miss by one or two.
        EXPECT_LT(cornerError(h, truth, ref.size()), 0.3);
    }
}

TEST(SurfaceAlignerTest, RefusesWhatDoesNotLookLikeTheReferenceOrLiesOutside) {
    const cv::Mat ref = reference();
    const SurfaceAligner aligner(ref);
    cv::Mat other(480, 640, CV_8UC1);
    cv::RNG(5).fill(other, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(other, other, cv::Size(0, 0), 4.0);
    std::vector<cv::Mat> pyramid;
    cv::buildOpticalFlowPyramid(other, pyramid, cv::Size(11, 11), 3, true);
    const cv::Matx33d unrelated =
        onto(ref.size(), {{150, 120}, {400, 110}, {430, 330}, {140, 350}});
    // All four corners have negative coordinates, so no part of the reference falls inside the
    // picture.
    const cv::Matx33d outside =
        onto(ref.size(), {{-500, -400}, {-200, -400}, {-200, -150}, {-500, -150}});
    for (const cv::Matx33d& start : {unrelated, outside}) {
        cv::Matx33d h = start;
        EXPECT_FALSE(aligner.align(pyramid, 2, h, 10, 0.8).has_value());
        // An exact zero is fair here: the same matrix gives the same corners, so even a small
        // write to `h` would show.
        EXPECT_EQ(cornerError(h, start, ref.size()), 0.0) << "left unchanged";
    }
}

TEST(SurfaceAlignerTest, SomethingLyingOnTheMarkerIsLeftOutAndDoesNotDragIt) {
    // A textured thing over a third of the marker (its lower right), the picture otherwise
    // exactly the reference's: aligned from two pixels off, the marker must come back to where
    // it is, and the cells the thing covers (and only those) be told as covered. Started on the
    // truth, with the cover of the last picture, it must stay there.
    const cv::Mat ref = reference();
    const SurfaceAligner aligner(ref);
    const std::vector<cv::Point2f> at = {{150, 120}, {470, 110}, {480, 370}, {140, 390}};
    const cv::Matx33d truth = onto(ref.size(), at);
    cv::Mat marker = ref.clone();
    cv::Mat thing(ref.size(), CV_8UC1);
    cv::RNG(9).fill(thing, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(thing, thing, cv::Size(0, 0), 5.0);
    cv::normalize(thing, thing, 0, 255, cv::NORM_MINMAX);
    cv::Mat lying = cv::Mat::zeros(ref.size(), CV_8UC1);
    cv::ellipse(lying, cv::Point(300, 230), cv::Size(150, 110), 20.0, 0.0, 360.0, cv::Scalar(255),
                cv::FILLED);
    thing.copyTo(marker, lying);
    cv::Mat picture(480, 640, CV_8UC1, cv::Scalar(128));
    cv::warpPerspective(marker, picture, cv::Mat(truth), picture.size(), cv::INTER_LINEAR,
                        cv::BORDER_TRANSPARENT);
    std::vector<cv::Mat> pyramid;
    cv::buildOpticalFlowPyramid(picture, pyramid, cv::Size(11, 11), 3, false);

    std::vector<cv::Point2f> start = at;
    start[0] += cv::Point2f(2.0f, -1.5f);
    start[2] -= cv::Point2f(1.5f, 2.0f);
    cv::Matx33d h = onto(ref.size(), start);
    cv::Mat cover;
    double shown = 0.0;
    ASSERT_TRUE(aligner.align(pyramid, 1, h, 10, 0.5, nullptr, &cover, &shown).has_value());
    EXPECT_LT(cornerError(h, truth, ref.size()), 0.3);
    EXPECT_LT(shown, 0.85);
    // The cells told covered lie on the thing: a cell's centre inside its outline.
    ASSERT_EQ(cover.size(), cv::Size(SurfaceAligner::kCoverCells, SurfaceAligner::kCoverCells));
    int told = 0, wrong = 0;
    for (int y = 0; y < cover.rows; ++y) {
        for (int x = 0; x < cover.cols; ++x) {
            if (cover.at<unsigned char>(y, x)) {
                ++told;
                const cv::Point centre((2 * x + 1) * ref.cols / (2 * cover.cols),
                                       (2 * y + 1) * ref.rows / (2 * cover.rows));
                wrong += lying.at<unsigned char>(centre) ? 0 : 1;
            }
        }
    }
    EXPECT_GT(told, 40);
    EXPECT_LE(wrong, 2);
    // Picture after picture (the same one), each alignment starting where the last ended.
    cv::Matx33d held = truth;
    for (int picture = 0; picture < 30; ++picture) {
        ASSERT_TRUE(aligner.align(pyramid, 1, held, 2, 0.8, nullptr, &cover).has_value());
        ASSERT_LT(cornerError(held, truth, ref.size()), 0.3) << "picture " << picture;
    }
}
