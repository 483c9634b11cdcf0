// `flowlens calibrate` from pictures rather than a video: a folder of chessboard photographs (the
// usual way to calibrate) or a list of them. Pictures of a known camera drawn here, and, where
// Debian's opencv-doc is installed, OpenCV's own sample photographs of a board.
#include "tests/cli/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

using flowlens::test::runProgram;

// In pixels. The pictures are drawn with it and the results are held against it, within 1 %: 495
// to 505.
constexpr double kFocal = 500.0;

// A 9 × 6 (inner corners) board of 25 mm squares seen by a 640 × 480 camera of focal length
// kFocal from `rotation` (Rodrigues, radians) at `distance` metres, shifted by `shift`.
cv::Mat boardView(cv::Vec3d rotation, double distance, cv::Point2d shift) {
    constexpr int kPixelsPerSquare = 40;
    // Ten by seven squares have nine by six inner corners. One square of white is left on each
    // side, which makes 12 by 9 squares or 480 by 360 pixels; the detector needs a light border
    // around the dark squares.
    cv::Mat board(9 * kPixelsPerSquare, 12 * kPixelsPerSquare, CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 10; ++c) {
            if ((r + c) % 2 == 0) {
                // The added 1 steps over the white border.
                board(cv::Rect((c + 1) * kPixelsPerSquare, (r + 1) * kPixelsPerSquare,
                               kPixelsPerSquare, kPixelsPerSquare))
                    .setTo(0);
            }
        }
    }
    // Board pixels to metres on the board's plane, centred on it.
    const double m = 0.025 / kPixelsPerSquare;
    // One board pixel is 0.025 / 40 = 0.000625 m, so the 480 columns run from -0.15 m to 0.15 m
    // and the board turns about its own centre.
    const cv::Matx33d toPlane(m, 0, -0.5 * board.cols * m, 0, m, -0.5 * board.rows * m, 0, 0, 1);
    cv::Matx33d r;
    cv::Rodrigues(rotation, r);
    // The principal point is the middle of the picture, between pixels 0 and 639 and between 0 and
    // 479.
    const cv::Matx33d k(kFocal, 0, 319.5, 0, kFocal, 239.5, 0, 0, 1);
    // The board's points have z = 0, so the rotation's third column drops out and the translation
    // takes its place. What remains is a 3 by 3 map from the plane to the picture.
    const cv::Matx33d rt(r(0, 0), r(0, 1), shift.x, r(1, 0), r(1, 1), shift.y, r(2, 0), r(2, 1),
                         distance);
    cv::Mat view;
    // The matrix leads from the board to the view, the direction warpPerspective expects without
    // its inverse flag. Grey fills what lies outside the board.
    cv::warpPerspective(board, view, cv::Mat(k * rt * toPlane), cv::Size(640, 480), cv::INTER_AREA,
                        cv::BORDER_CONSTANT, cv::Scalar(128));
    return view;
}

// Gives each test its own folder of eight drawn views and two files that are no views, and runs
// the built program inside it. The program is judged from outside only: by its exit status, its
// output and the camera file it writes.
class CalibrateCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test programs that run at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("flowlens-calibrate-" + std::to_string(::getpid()));
        fs::create_directories(dir / "board");
        // Rotation vectors in radians, tilted about different axes: views that all face the board
        // squarely would not determine the focal length.
        const cv::Vec3d rotations[] = {{0.3, 0.0, 0.0},  {-0.3, 0.2, 0.1}, {0.0, 0.4, 0.0},
                                       {0.2, -0.4, 0.2}, {-0.4, 0.0, 0.3}, {0.35, 0.35, -0.1},
                                       {0.0, -0.3, 0.4}, {-0.2, -0.2, 0.0}};
        for (std::size_t i = 0; i < std::size(rotations); ++i) {
            const fs::path file = dir / "board" / ("view" + std::to_string(i) + ".png");
            // The distance grows from 0.45 m to 0.66 m, and the board moves by up to 0.04 m
            // sideways and 0.03 m vertically, so that no two views have it in the same place.
            ASSERT_TRUE(cv::imwrite(file.string(),
                                    boardView(rotations[i], 0.45 + 0.03 * static_cast<double>(i),
                                              {0.04 * static_cast<double>(i % 3) - 0.04,
                                               0.03 * static_cast<double>(i % 2)})));
            views.push_back(file);
        }
        // What else a folder of photographs holds: notes, and a picture of something else.
        std::ofstream(dir / "board" / "notes.txt") << "taken on the desk";
        // Mat takes rows first, so this is a picture 120 wide and 100 high. Its name sorts after
        // the views, which have set the expected size by then.
        ASSERT_TRUE(cv::imwrite((dir / "board" / "zz-other.png").string(),
                                cv::Mat(100, 120, CV_8UC1, cv::Scalar(90))));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string calibrate(const std::string& arguments) const {
        // Runs in the test's folder, so relative paths in the arguments and in the output start
        // there. The time limit turns a hanging program into a failed status. The arguments reach
        // the shell as they are, so callers quote their own paths.
        return "cd '" + dir.string() + "' && timeout 120 " + FLOWLENS_PROGRAM + " calibrate " +
               arguments;
    }
    static double focal(const fs::path& file) {
        std::ifstream in(file);
        // A missing or broken file makes parse throw, and a missing value makes at() throw; either
        // fails the test.
        const nlohmann::json j = nlohmann::json::parse(in);
        return j.at("fx").get<double>();
    }

    fs::path dir;
    std::vector<fs::path> views;
};

TEST_F(CalibrateCommandTest, AFolderOfPicturesGivesTheCamerasFocalLength) {
    const auto o = runProgram(calibrate("--camera board --out camera.json"));
    ASSERT_EQ(o.status, 0) << o.output;
    // The program counts views from 1 and the files from 0, so this line means that all eight were
    // used.
    EXPECT_NE(o.output.find("calibrate: view 8 (board/view7.png)"), std::string::npos) << o.output;
    // The other picture is named (of another size than the camera's); the notes are no picture
    // and are passed over.
    EXPECT_NE(o.output.find("calibrate: board/zz-other.png is 120x100, the views before another "
                            "size; left out"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(o.output.find("notes.txt"), std::string::npos) << o.output;
    EXPECT_NEAR(focal(dir / "camera.json"), kFocal, 0.01 * kFocal);
}

TEST_F(CalibrateCommandTest, AListOfPicturesIsCalibratedAndItsBadEntriesAreNamed) {
    std::string list;
    for (const fs::path& v : views) {
        // Quoted for the shell; the blank in front separates it from the option or the path
        // before.
        list += " '" + v.string() + "'";
    }
    const auto o =
        runProgram(calibrate("--images" + list + " board/notes.txt missing.png --out list.json"));
    // Unreadable entries are reported but do not fail the run as long as enough views remain.
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("calibrate: board/notes.txt cannot be read as a picture; left out"),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("calibrate: missing.png cannot be read as a picture; left out"),
              std::string::npos)
        << o.output;
    EXPECT_NEAR(focal(dir / "list.json"), kFocal, 0.01 * kFocal);

    // The same picture twice is one view.
    const auto twice = runProgram(calibrate("--images board/view0.png board/view0.png "
                                            "board/view1.png --out twice.json"));
    // Three pictures, but only two distinct views, one fewer than needed. The status is 1, and no
    // camera file is left behind.
    EXPECT_EQ(twice.status, 1) << twice.output;
    EXPECT_NE(twice.output.find("board/view0.png: the board lies where a view before has it"),
              std::string::npos)
        << twice.output;
    EXPECT_NE(twice.output.find("found in 2 distinct views; calibration needs at least 3"),
              std::string::npos)
        << twice.output;
    EXPECT_FALSE(fs::exists(dir / "twice.json"));
}

TEST_F(CalibrateCommandTest, NothingIsWrittenOverAPictureAndAnEmptyFolderIsAnError) {
    const auto over = runProgram(calibrate("--camera board --out board/view3.png"));
    // Status 2 stands for arguments that cannot be accepted, status 1 for pictures that give no
    // calibration.
    EXPECT_EQ(over.status, 2) << over.output;
    EXPECT_NE(over.output.find("calibrate: --out board/view3.png is one of the pictures"),
              std::string::npos)
        << over.output;
    // imread returns an empty picture for a file it cannot decode, so this shows that the view is
    // still a picture.
    EXPECT_FALSE(cv::imread((dir / "board" / "view3.png").string()).empty());

    fs::create_directories(dir / "empty");
    std::ofstream(dir / "empty" / "readme.txt") << "nothing here";
    const auto empty = runProgram(calibrate("--camera empty"));
    EXPECT_EQ(empty.status, 1) << empty.output;
    EXPECT_NE(empty.output.find("calibrate: empty holds no pictures"), std::string::npos)
        << empty.output;

    // The pictures must come from exactly one source: neither option is refused just as both are.
    const auto neither = runProgram(calibrate("--out x.json"));
    EXPECT_EQ(neither.status, 2) << neither.output;
    const auto both = runProgram(calibrate("--camera board --images board/view0.png"));
    EXPECT_EQ(both.status, 2) << both.output;
    EXPECT_NE(both.output.find("give either --camera SOURCE or --images PICTURE..."),
              std::string::npos)
        << both.output;
}

TEST_F(CalibrateCommandTest, OpenCVsSamplePhotographsGiveOpenCVsOwnResult) {
    // Photographs of a real board taken with a real lens, with OpenCV's own calibration of them
    // beside (left_intrinsics.yml: fx = fy = 535.9, the centre at 342.3, 235.6).
    const fs::path data = "/usr/share/doc/opencv-doc/examples/data";
    if (!fs::exists(data / "left01.jpg")) {
        GTEST_SKIP() << "Debian's opencv-doc is not installed";
    }
    std::string list;
    for (int i = 1; i <= 14; ++i) {
        // Numbers below 10 get a leading zero: left01.jpg, but left14.jpg.
        const fs::path file =
            data / (std::string("left") + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg");
        // A number without a file is passed over, so the list names only pictures that exist.
        if (fs::exists(file)) {
            list += " '" + file.string() + "'";
        }
    }
    const auto o = runProgram(calibrate("--images" + list + " --out left.json"));
    ASSERT_EQ(o.status, 0) << o.output;
    std::ifstream in(dir / "left.json");
    const nlohmann::json j = nlohmann::json::parse(in);
    // Within 1 % of 535.9, about 5.4 pixels either way; the centre may be 3 pixels off, and the
    // mean error must stay under half a pixel.
    EXPECT_NEAR(j.at("fx").get<double>(), 535.9, 0.01 * 535.9);
    EXPECT_NEAR(j.at("fy").get<double>(), 535.9, 0.01 * 535.9);
    EXPECT_NEAR(j.at("cx").get<double>(), 342.3, 3.0);
    EXPECT_NEAR(j.at("cy").get<double>(), 235.6, 3.0);
    EXPECT_LT(j.at("rms").get<double>(), 0.5);
}

} // namespace
