// The plain camera's sources (video files; devices share the opening path) and the chessboard
// calibration, on pictures of the simulated room.
#include "RenderedRoom.h"

#include "platform/backends/vision/CameraCalibration.h"
#include "platform/backends/vision/CameraInputModule.h"
#include "platform/backends/vision/PlainCameraService.h"
#include "platform/backends/vision/VisionArService.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace flowlens;
using flowlens::test::RenderedRoom;

// Every source below is opened through the loaded module, as in `flowlens run --camera`.
static const bool kModulePathSet =
    (flowlens::CameraInputModule::usePath(FLOWLENS_CAMERA_INPUT_MODULE), true);

namespace {

// Gives each test a scratch folder for the videos and broken files it writes. GoogleTest runs
// TearDown even when an ASSERT ends the body early, so a failed test leaves no files behind
// either.
class CameraSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's files.
        // Tests within one process share the path, which works because they run one after another
        // and TearDown empties it in between.
        folder = std::filesystem::temp_directory_path() /
                 ("flowlens-camera-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

// Serves both as the point the cameras aim at and as the true position the pose is measured
// against, so it must agree with where the default room puts marker 0.
const Vec3 kMarker0{0.0f, 0.001f, 0.0f};

} // namespace

TEST_F(CameraSourceTest, AVideoFileIsTrackedLikeACamera) {
    const RenderedRoom room;
    const std::string path = (folder / "room.avi").string();
    {
        // The inner scope matters: the writer's destructor finishes the file, and only then may
        // the video be opened for reading.
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                               cv::Size(room.intrinsics.width, room.intrinsics.height));
        ASSERT_TRUE(writer.isOpened()) << "OpenCV cannot write a Motion-JPEG video here";
        for (int i = 0; i < 12; ++i) {
            cv::Mat bgr;
            // The room's pictures are gray, while a VideoWriter opened with its defaults expects
            // three-channel colour frames.
            cv::cvtColor(
                room.shoot(RenderedRoom::looking(Vec3(0.05f + 0.005f * i, 0.4f, -0.3f), kMarker0)),
                bgr, cv::COLOR_GRAY2BGR);
            writer.write(bgr);
        }
    }
    auto opened = PlainCameraService::open(path, room.intrinsics);
    ASSERT_TRUE(opened) << opened.error();
    const auto camera = std::move(opened).value();
    VisionArService vision(*camera, room.database());
    std::vector<std::string> changes;
    // Twelve pictures at 30 a second last 0.4 s, while the last update is at 29/60 = 0.48 s, so
    // the loop runs on past the end of the video.
    for (int frame = 0; frame < 30; ++frame) {
        vision.update(ArFrameContext{frame / 60.0, 0.5f, 1});
        std::vector<Handle<ArImage>> changed;
        vision.getUpdatedImages(changed);
        for (const auto& image : changed) {
            // An entry reads "update:database index". A marker lost when the file ends would add a
            // second entry and fail the comparison below.
            changes.push_back(std::to_string(frame) + ":" + std::to_string(image->databaseIndex()));
        }
    }
    // Found in the first picture, then followed; the file ended and its last picture holds.
    EXPECT_EQ(changes, (std::vector<std::string>{"0:0"}));
    EXPECT_TRUE(camera->ended());
    const MarkerObservation& o = vision.observations()[0];
    EXPECT_EQ(o.state, TrackingState::Tracking);
    // The camera stands at the origin: the pose is the marker's from the last picture's camera.
    const Pose last = RenderedRoom::looking(Vec3(0.105f, 0.4f, -0.3f), kMarker0);
    // Undoes the camera's position, then its rotation, to express the marker in the camera's
    // frame. The x of 0.105 is that of the last picture written, 0.05 + 0.005 × 11.
    const Vec3 truth = glm::inverse(last.rotation) * (kMarker0 - last.position);
    // The tolerance scales with distance: the marker is about 0.51 m away, so roughly 5 mm is
    // allowed.
    EXPECT_LT(glm::length(o.pose.position - truth), 0.01f * glm::length(truth));
    EXPECT_EQ(camera->camera()->pose.position, Vec3(0.0f));
    EXPECT_NEAR(camera->camera()->projection->verticalFieldOfView, 60.0f, 0.01f);
    // A plain camera finds no planes and no points.
    std::vector<Handle<ArPlane>> planes;
    vision.getPlanes(planes);
    EXPECT_TRUE(planes.empty());
    EXPECT_EQ(vision.pointCloudCount(), 0);
}

TEST_F(CameraSourceTest, MissingAndCorruptSourcesAreClearErrors) {
    const std::string missing = (folder / "none.mp4").string();
    const std::string corrupt = (folder / "corrupt.mp4").string();
    const std::string empty = (folder / "empty.mp4").string();
    // The file exists and has content, so neither a check for existence nor one for size can
    // explain the refusal; the content itself has to be rejected.
    std::ofstream(corrupt, std::ios::binary) << std::string(4096, '\x17') << "not a video";
    // Opening the stream is what creates the file. Nothing is written, so it stays at zero bytes.
    std::ofstream(empty, std::ios::binary).flush();
    // Broken files accept two endings, since a video backend may refuse the file on opening or
    // open it and then deliver no picture.
    const struct {
        std::string source;
        std::vector<std::string> errors; // any of these
    } cases[] = {
        {missing, {": no such video file or camera"}},
        {"/dev/video97", {": no such camera"}},
        {folder.string(), {": a folder, not a video file or camera"}},
        {"/dev/null", {": not a video file or camera"}},
        {corrupt,
         {": not a video that can be read",
          ": no picture could be read (a corrupt or empty video)"}},
        {empty,
         {": not a video that can be read",
          ": no picture could be read (a corrupt or empty video)"}},
    };
    for (const auto& c : cases) {
        const auto opened = PlainCameraService::open(c.source, std::nullopt);
        EXPECT_FALSE(opened) << c.source;
        const std::string& error = opened.error();
        bool matched = false;
        for (const std::string& e : c.errors) {
            // The whole message is compared, including the option's name and the source as given,
            // so any change of wording in the module has to be made here too.
            matched = matched || error == "--camera " + c.source + e;
        }
        EXPECT_TRUE(matched) << c.source << " gave: " << error;
    }
}

TEST(CameraCalibrationTest, AChessboardSeenFromSeveralSidesGivesTheIntrinsics) {
    // A board of 10 × 7 squares (9 × 6 inner corners) with a white margin, as a marker.
    const int square = 24;
    // One square of margin on each side makes the picture 12 × 9 squares, or 288 × 216 pixels. The
    // chessboard detector needs this light border to separate the outer black squares from the
    // background.
    cv::Mat board(7 * square + 2 * square, 10 * square + 2 * square, CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 10; ++c) {
            if ((r + c) % 2 == 0) {
                board(cv::Rect((c + 1) * square, (r + 1) * square, square, square)) = 0;
            }
        }
    }
    cv::Mat rgba;
    cv::cvtColor(board, rgba, cv::COLOR_GRAY2RGBA);
    SimulatedEnvironment env = defaultEnvironment();
    env.markers.resize(1);
    // Copies the pixels as one run of rows × columns × 4 bytes, which relies on the Mat being
    // continuous, as one freshly allocated by cvtColor is.
    env.markers[0].picture = MarkerPicture{
        rgba.cols, rgba.rows, std::vector<unsigned char>(rgba.data, rgba.data + rgba.total() * 4)};
    // The width includes the margin: 0.3 m over 12 squares is 0.025 m a square, the size given to
    // the calibration below. Change one and the other must follow.
    env.markers[0].width = 0.3f;
    const RenderedRoom room(env, 480, 360);

    CameraCalibration calibration(CalibrationSettings{cv::Size(9, 6), 0.025, 8, 10.0});
    const Vec3 from[] = {Vec3(0.0f, 0.45f, -0.1f), Vec3(0.2f, 0.4f, -0.2f),
                         Vec3(-0.2f, 0.4f, -0.2f), Vec3(0.0f, 0.35f, -0.3f),
                         Vec3(0.25f, 0.35f, 0.1f), Vec3(-0.25f, 0.35f, 0.1f),
                         Vec3(0.1f, 0.5f, 0.15f),  Vec3(-0.1f, 0.3f, -0.25f)};
    // Cycled through with i % 3, so that the board is seen in different parts of the picture as
    // well as from different sides.
    const Vec3 at[] = {Vec3(0.0f), Vec3(0.05f, 0.0f, 0.03f), Vec3(-0.04f, 0.0f, -0.02f)};
    int views = 0;
    for (std::size_t i = 0; i < std::size(from); ++i) {
        // A view that is not kept is merely not counted; the test tolerates two such views out of
        // the eight.
        views += calibration.add(room.shoot(RenderedRoom::looking(from[i], at[i % 3]))) ==
                         CalibrationView::Kept
                     ? 1
                     : 0;
    }
    ASSERT_GE(views, 6);
    const Result<CameraIntrinsics> k = calibration.calibrate();
    ASSERT_TRUE(k) << k.error();
    EXPECT_NEAR(k.value().fx, room.intrinsics.fx, 0.02 * room.intrinsics.fx);
    EXPECT_NEAR(k.value().fy, room.intrinsics.fy, 0.02 * room.intrinsics.fy);
    // The centre is the least determined from a handful of views: within 2.5 % of the width.
    EXPECT_NEAR(k.value().cx, room.intrinsics.cx, 12.0);
    EXPECT_NEAR(k.value().cy, room.intrinsics.cy, 12.0);
    EXPECT_LT(k.value().rms, 1.0);

    // With no views added, calibrate must return an error that states the count rather than fail
    // inside OpenCV.
    CameraCalibration none;
    const Result<CameraIntrinsics> failed = none.calibrate();
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "the chessboard was found in 0 distinct views; calibration needs at least 3");
}

TEST_F(CameraSourceTest, AVideoWithoutIntrinsicsHasItsLensEstimatedAndDrawnWith) {
    // Filmed through a 30 degree lens, opened without an intrinsics file: the camera starts as
    // a 45 degree guess, and once the marker has told the lens, the projection the app draws
    // with is the lens's, so that the model lines up with the picture.
    SimulatedEnvironment env = defaultEnvironment();
    env.camera.fieldOfView = 30.0f;
    const RenderedRoom room(env);
    const std::string path = (folder / "tele.avi").string();
    {
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                               cv::Size(room.intrinsics.width, room.intrinsics.height));
        ASSERT_TRUE(writer.isOpened()) << "OpenCV cannot write a Motion-JPEG video here";
        for (int i = 0; i < 40; ++i) {
            // An angle in radians: 40 steps reach 0.05 × 39 = 1.95, an arc of about 112 degrees.
            // Along it the marker is seen 36 to 45 degrees off its normal, and such slant is what
            // reveals the focal length; views face on would leave the guess standing.
            const float a = 0.05f * static_cast<float>(i);
            cv::Mat bgr;
            cv::cvtColor(room.shoot(RenderedRoom::looking(
                             Vec3(0.5f * std::cos(a), 0.8f, -0.5f * std::sin(a) - 0.3f), kMarker0)),
                         bgr, cv::COLOR_GRAY2BGR);
            writer.write(bgr);
        }
    }
    auto opened = PlainCameraService::open(path, std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    const auto camera = std::move(opened).value();
    EXPECT_TRUE(camera->intrinsics().guessed);
    // The camera's own intrinsics are handed on with their guessed flag set, in contrast to the
    // first test, where the lens is known from the start.
    VisionArService vision(*camera, room.database(), camera->intrinsics());
    // Checked before the first update, while no picture can have corrected the guess yet.
    EXPECT_NEAR(vision.camera()->projection->verticalFieldOfView, 45.0f, 0.01f);
    // The last update, at 79/60 = 1.32 s, falls just inside the video's 40/30 = 1.33 s, so nearly
    // the whole arc is available to the estimate.
    for (int frame = 0; frame < 80; ++frame) {
        vision.update(ArFrameContext{frame / 60.0, 0.5f, 1});
    }
    EXPECT_EQ(vision.observations()[0].state, TrackingState::Tracking);
    EXPECT_EQ(vision.tracker().focalSource(), FocalSource::Estimated);
    // Within a degree (the video's compression moves the corners a little).
    EXPECT_NEAR(vision.camera()->projection->verticalFieldOfView, 30.0f, 1.0f);
}
