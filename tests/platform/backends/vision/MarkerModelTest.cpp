// The marker model's geometry: the reference picture, its frame and its alignment must keep the
// printed picture's places to a small fraction of a pixel, or every pose found is off by as
// much, on the same side each time.
#include "RenderedRoom.h"

#include "platform/backends/simulated_ar/MarkerPattern.h"
#include "platform/backends/vision/OutlineFinder.h"
#include "platform/backends/vision/PartialOutline.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>

using namespace flowlens;
using flowlens::test::RenderedRoom;

namespace {

MarkerReference generated(int cellPixels) {
    const MarkerPicture p = MarkerPattern::generate(0, cellPixels);
    const cv::Mat rgba(p.height, p.width, CV_8UC4, const_cast<unsigned char*>(p.rgba.data()));
    cv::Mat gray;
    cv::cvtColor(rgba, gray, cv::COLOR_RGBA2GRAY);
    return MarkerReference{0, 0.2f, gray};
}

// Where the camera sees a point of the marker (its own frame, metres), in the picture's pixels.
cv::Point2f seen(const RenderedRoom& room, const Pose& camera, const EnvironmentMarker& m,
                 Vec3 local) {
    const Vec3 world = m.pose.position + m.pose.rotation * local;
    const Vec3 l = glm::inverse(camera.rotation) * (world - camera.position);
    return {static_cast<float>(room.intrinsics.cx + room.intrinsics.fx * l.x / l.z),
            static_cast<float>(room.intrinsics.cy - room.intrinsics.fy * l.y / l.z)};
}

// The homography the true pose gives, from reference pixels to the picture's.
cv::Matx33d trueHomography(const RenderedRoom& room, const Pose& camera, const EnvironmentMarker& m,
                           const MarkerModel& model) {
    std::vector<cv::Point2f> to;
    for (const cv::Point2f& c : model.corners()) {
        const cv::Point3f p = model.markerPoint(c);
        to.push_back(seen(room, camera, m, Vec3(p.x, p.y, p.z)));
    }
    return cv::Matx33d(cv::getPerspectiveTransform(model.corners(), to));
}

cv::Point2f apply(const cv::Matx33d& h, cv::Point2f p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2])};
}

} // namespace

TEST(MarkerModelTest, TheReferenceKeepsTheFrameWhereThePictureHasIt) {
    // The generated pattern's dark frame starts one cell (a twelfth) in from each edge. Enlarged
    // by a whole factor (×2, ×5, ×2) or averaged down (×0.67), the reference must show it there.
    for (const int cellPixels : {16, 7, 30, 50}) {
        const MarkerModel model(generated(cellPixels));
        const std::string where = std::to_string(cellPixels) + " pixels a cell";
        ASSERT_TRUE(model.hasOutline()) << where;
        const float w = static_cast<float>(model.referenceSize().width);
        const float h = static_cast<float>(model.referenceSize().height);
        const auto& frame = *model.outline();
        EXPECT_NEAR(frame[0].x, w / 12 - 0.5f, 0.02f) << where;
        EXPECT_NEAR(frame[0].y, h / 12 - 0.5f, 0.02f) << where;
        EXPECT_NEAR(frame[2].x, w * 11 / 12 - 0.5f, 0.02f) << where;
        EXPECT_NEAR(frame[2].y, h * 11 / 12 - 0.5f, 0.02f) << where;
        EXPECT_FLOAT_EQ(model.height(), model.width()) << where;
    }
}

TEST(MarkerModelTest, AlignmentStartedOnTheTruePoseStaysOnIt) {
    // Rendered views at several sizes, so that the alignment works on the full reference and on
    // halved ones, on the full picture and on a halved one. A convention off by half a pixel
    // anywhere moves every corner the same way by a few tenths of a pixel (0.8 on average here
    // with a resize's convention taken for pyrDown's); the alignment's own spread is well below.
    const RenderedRoom room(defaultEnvironment(), 640, 480);
    const EnvironmentMarker& m = room.environment.markers[0];
    const MarkerModel model(room.database()[0]);
    const Vec3 froms[] = {Vec3(0.02f, 0.22f, -0.05f), Vec3(0.1f, 0.35f, -0.15f),
                          Vec3(-0.2f, 0.5f, -0.3f), Vec3(0.3f, 0.8f, -0.4f),
                          Vec3(-0.1f, 1.1f, -0.2f)};
    double moved = 0.0;
    int corners = 0;
    for (const Vec3& from : froms) {
        const Pose camera = RenderedRoom::looking(from, m.pose.position);
        const cv::Mat gray = room.shoot(camera);
        const cv::Matx33d truth = trueHomography(room, camera, m, model);
        cv::Matx33d aligned = truth;
        ASSERT_TRUE(model.refine(gray, aligned, nullptr, 10, 0.3)) << from.y;
        for (const cv::Point2f& c : model.corners()) {
            moved += cv::norm(apply(aligned, c) - apply(truth, c));
            ++corners;
        }
    }
    EXPECT_LT(moved / corners, 0.45);
}

TEST(MarkerModelTest, ABlurredPictureIsAlignedAgainstTheReferenceBlurredAlike) {
    // A camera moving sideways smears the picture along one line. Against the sharp reference
    // the alignment drifts off the true pose; against the reference blurred as the picture is
    // (the blur estimated from the picture) it stays closer, whatever the blur's direction.
    const RenderedRoom room(defaultEnvironment(), 640, 480);
    const EnvironmentMarker& m = room.environment.markers[0];
    const MarkerModel model(room.database()[0]);
    const Vec3 froms[] = {Vec3(0.1f, 0.35f, -0.15f), Vec3(-0.2f, 0.5f, -0.3f),
                          Vec3(0.3f, 0.8f, -0.4f)};
    const cv::Mat kernels[] = {cv::Mat(1, 5, CV_32F, cv::Scalar(0.2)),
                               cv::Mat(5, 1, CV_32F, cv::Scalar(0.2))};
    double movedSharp = 0.0;
    double movedMatched = 0.0;
    for (const Vec3& from : froms) {
        const Pose camera = RenderedRoom::looking(from, m.pose.position);
        const cv::Matx33d truth = trueHomography(room, camera, m, model);
        for (const cv::Mat& kernel : kernels) {
            cv::Mat gray;
            cv::filter2D(room.shoot(camera), gray, -1, kernel);
            cv::Matx33d sharp = truth;
            cv::Matx33d matched = truth;
            ASSERT_TRUE(model.refine(gray, sharp, nullptr, 10, 0.3)) << from.y;
            ASSERT_TRUE(model.refine(gray, matched, nullptr, 10, 0.3, true)) << from.y;
            for (const cv::Point2f& c : model.corners()) {
                movedSharp += cv::norm(apply(sharp, c) - apply(truth, c));
                movedMatched += cv::norm(apply(matched, c) - apply(truth, c));
            }
        }
    }
    // On these views the corners' mean error falls from 0.27 to 0.16 pixels.
    EXPECT_LT(movedMatched, 0.75 * movedSharp);
}

TEST(MarkerModelTest, ACoveredFramesSeenPartReachesThePicturesEdgesOnTheOtherSides) {
    // The left 30 % of the marker under a card: the part seen is cut there and reaches the
    // picture's own edges, margin and all, on the other three sides.
    const RenderedRoom room(defaultEnvironment(), 480, 360);
    const EnvironmentMarker& m = room.environment.markers[0];
    const MarkerModel model(room.database()[0]);
    const Pose camera = RenderedRoom::looking(Vec3(0.05f, 0.45f, -0.2f), m.pose.position);
    cv::Mat gray = room.shoot(camera);
    const float w = m.width / 2, h = m.height() / 2, x1 = -w + 0.3f * m.width;
    std::vector<cv::Point> card;
    for (Vec2 c : {Vec2(-w, -h), Vec2(x1, -h), Vec2(x1, h), Vec2(-w, h)}) {
        const cv::Point2f p = seen(room, camera, m, Vec3(c.x, 0.0f, c.y));
        card.emplace_back(cvRound(p.x), cvRound(p.y));
    }
    cv::fillConvexPoly(gray, card, cv::Scalar(150));

    std::vector<Quad> partial;
    const std::vector<Quad> whole = OutlineFinder::find(gray, 10, 24, &partial);
    partial.insert(partial.begin(), whole.begin(), whole.end());
    const auto match = PartialOutline::match(model, partial, gray);
    ASSERT_TRUE(match);
    const cv::Size size = model.referenceSize();
    const float left = (match->visible.x + 0.5f) / static_cast<float>(size.width);
    EXPECT_GE(left, 0.3f);
    EXPECT_LE(left, 0.45f);
    EXPECT_FLOAT_EQ(match->visible.y, -0.5f);
    EXPECT_FLOAT_EQ(match->visible.x + match->visible.width, static_cast<float>(size.width) - 0.5f);
    EXPECT_FLOAT_EQ(match->visible.y + match->visible.height,
                    static_cast<float>(size.height) - 0.5f);
}
