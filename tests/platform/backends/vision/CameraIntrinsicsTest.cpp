/*
 * Checks the camera intrinsics from two sides: the geometry they stand for and the JSON files they
 * are kept in. The geometry is compared with a picture drawn by the simulated room renderer, so
 * both must agree on axes, pixel centres and field of view. The file tests write text into a
 * temporary folder and pass its path to readIntrinsicsFile, which returns either a value or an
 * error starting with that path. They cover a round trip, faulty content, implausible cameras and
 * paths that must be refused without reading them whole.
 */
#include "platform/backends/vision/CameraIntrinsics.h"

#include "platform/backends/simulated_ar/RoomRenderer.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace flowlens;

namespace {

// The process id in the folder name keeps test processes that run at the same time apart. Tests
// within one process use the same name in turn, as TearDown removes the folder after each.
class IntrinsicsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("flowlens-intrinsics-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Returns the full path so that the call can stand directly inside readIntrinsicsFile. Writing
    // the same name again replaces the file.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (folder / name).string();
        std::ofstream(path) << text;
        return path;
    }
    std::filesystem::path folder;
};

} // namespace

TEST(CameraIntrinsicsTest, FieldOfViewDefaultProjectsLikeTheSimulatedCamera) {
    // A small white square straight ahead, off the centre: where the room draws it is where
    // the intrinsics project it.
    SimulatedEnvironment env;
    EnvironmentBox box;
    box.center = Vec3(0.3f, -0.2f, 2.0f);
    box.size = Vec3(0.02f);
    box.color = Color{1, 1, 1, 1};
    env.boxes.push_back(box);
    // Black sky behind a white box lets the brightness threshold below pick out the box's pixels.
    env.image.skyTop = env.image.skyBottom = Color{0, 0, 0, 1};
    RoomRenderer renderer(env);
    std::vector<unsigned char> rgba;
    renderer.render(Pose{}, 50.0f, 200, 150, rgba);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x) {
            // Four bytes per pixel in rows of 200; the test looks at the first byte of each.
            if (rgba[(static_cast<std::size_t>(y) * 200 + x) * 4] > 100) {
                sx += x;
                // Turns the row into one counted from the top, as the intrinsics do: y = 0 becomes
                // 149.
                sy += 149 - y; // rows bottom to top
                ++n;
            }
        }
    }
    // Without a bright pixel the averages below would divide by zero.
    ASSERT_GT(n, 0);
    const CameraIntrinsics k = CameraIntrinsics::fromFieldOfView(50.0, 200, 150);
    // The visible face is half the box's depth nearer than its centre, at z = 2.0 - 0.01 = 1.99.
    const Vec3 c = box.center - Vec3(0, 0, box.size.z / 2); // the face towards the camera
    EXPECT_NEAR(sx / n, k.cx + k.fx * c.x / c.z, 0.6);
    // The sign differs from the line for x because y points up in the room while picture rows
    // count down. With y = -0.2 the square lies below the middle, at a larger row.
    EXPECT_NEAR(sy / n, k.cy - k.fy * c.y / c.z, 0.6);

    const CameraIntrinsics half = k.scaledTo(100, 75);
    EXPECT_DOUBLE_EQ(half.fx, k.fx / 2);
    // 49.5 is the middle of columns 0 to 99. Scaling must respect pixel centres: merely halving
    // 99.5, the middle of 0 to 199, would give 49.75.
    EXPECT_DOUBLE_EQ(half.cx, 49.5);
}

TEST_F(IntrinsicsFileTest, WrittenFilesReadBack) {
    CameraIntrinsics k = CameraIntrinsics::fromFieldOfView(60.0, 640, 480);
    k.distortion = {0.1, -0.05, 0.001, 0.002, 0.01};
    k.rms = 0.25;
    const Result<CameraIntrinsics> r = readIntrinsicsFile(write("camera.json", intrinsicsJson(k)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().width, 640);
    EXPECT_EQ(r.value().height, 480);
    EXPECT_DOUBLE_EQ(r.value().fx, k.fx);
    EXPECT_DOUBLE_EQ(r.value().cy, k.cy);
    // Compared exactly, so the JSON text has to carry enough digits to restore each double.
    EXPECT_EQ(r.value().distortion, k.distortion);
}

TEST_F(IntrinsicsFileTest, BadFilesNameTheFault) {
    const struct {
        const char* text;
        const char* error; // the start of the error after the path
    } cases[] = {
        {"not json", "not valid JSON: parse error at line 1, column 2"},
        {R"({"width": 640, "fx": NaN})", "not valid JSON: parse error at line 1, column 22"},
        {"[1, 2]", "not a JSON object"},
        {R"({"height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240})",
         "width: expected a positive number"},
        {R"({"width": 640, "height": 480, "fx": -5, "fy": 500, "cx": 320, "cy": 240})",
         "fx: expected a positive number"},
        {R"({"width": 640.5, "height": 480, "fx": 5, "fy": 500, "cx": 320, "cy": 240})",
         "width and height must be whole numbers of pixels"},
        {R"({"width": 640, "height": 480, "fx": 5, "fy": 5, "cx": "a", "cy": 240})",
         "cx: expected a number"},
        {R"({"width": 640, "height": 480, "fx": 5, "fy": 5, "cx": 1, "cy": 2, "distortion": [1, "x"]})",
         "distortion[1]: expected a number"},
        {R"({"width": 640, "height": 480, "fx": 5, "fy": 5, "cx": 1, "cy": 2, "distortion": [0, 0, 0, 0, 0, 0]})",
         "distortion: expected up to 5 numbers (k1, k2, p1, p2, k3)"},
        // Focal lengths and principal points no camera has: the poses they gave were NaN, or
        // (a calibration from face-on views only) wrong by a factor of a hundred.
        {R"({"width": 640, "height": 480, "fx": 1e-300, "fy": 1e-300, "cx": 319.5, "cy": 239.5})",
         "fx 1e-300 and fy 1e-300 give a field of view of 180.00 x 180.00 degrees"},
        {R"({"width": 640, "height": 480, "fx": 1e300, "fy": 1e300, "cx": 319.5, "cy": 239.5})",
         "fx 1e+300 and fy 1e+300 give a field of view of 0.00 x 0.00 degrees"},
        {R"({"width": 640, "height": 480, "fx": 50314.3, "fy": 50313.4, "cx": 319.7, "cy": 239.8})",
         "fx 50314.3 and fy 50313.4 give a field of view of 0.73 x 0.55 degrees"},
        {R"({"width": 640, "height": 480, "fx": 554, "fy": 554, "cx": 1e300, "cy": 239.5})",
         "the principal point (cx 1e+300, cy 239.5) is off the 640 x 480 picture"},
        {R"({"width": 640, "height": 480, "fx": 554, "fy": 554, "cx": 319.5, "cy": -3})",
         "the principal point (cx 319.5, cy -3) is off the 640 x 480 picture"},
    };
    // The degrees in the messages follow from 2 * atan(size / (2 * f)): 640 pixels at fx 50314.3
    // give 0.73, and 480 at fy 50313.4 give 0.55.
    for (const auto& c : cases) {
        const std::string path = write("bad.json", c.text);
        const Result<CameraIntrinsics> r = readIntrinsicsFile(path);
        // rfind with position 0 matches at the very start or not at all, so this is a prefix test
        // and the message may go on after the expected part.
        EXPECT_EQ(r.error().rfind(path + ": " + c.error, 0), 0u)
            << c.text << " gave: " << r.error();
    }
    // The edges of what a camera sees still read.
    for (const char* text :
         {R"({"width": 640, "height": 480, "fx": 3, "fy": 3, "cx": -0.5, "cy": 479.5})",
          R"({"width": 640, "height": 480, "fx": 27500, "fy": 27500, "cx": 639.5, "cy": 0})"}) {
        // A focal length of 3 sees about 179 degrees across, and 27500 sees just over 1 degree in
        // height. Pixel centres are whole numbers, so -0.5, 479.5 and 639.5 are the outer edges of
        // the picture and still belong to it.
        const Result<CameraIntrinsics> r = readIntrinsicsFile(write("edge.json", text));
        EXPECT_TRUE(r) << text << " gave: " << r.error();
    }
    const std::string missing = (folder / "none.json").string();
    EXPECT_EQ(readIntrinsicsFile(missing).error(), missing + ": cannot open the intrinsics file");
}

TEST_F(IntrinsicsFileTest, OnlyASmallRegularFileIsRead) {
    // /dev/zero was read until memory ran out, a FIFO without a writer hung the start, and a
    // file of 300 MB was read whole.
    const std::string fifo = (folder / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer appears, so the kind of file has
    // to be found out without such an open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (folder / "big.json").string();
    // 300 << 20 is 314572800, the size in the expected message. Growing a file this way usually
    // leaves a hole, so it takes up hardly any disk space.
    std::filesystem::resize_file(write("big.json", "{}"), 300u << 20);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        {fifo, fifo + ": not a regular file"},
        {folder.string(), folder.string() + ": not a regular file"},
        {big, big + ": 314572800 bytes; an intrinsics file has at most 65536"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readIntrinsicsFile(c.path).error(), c.error) << c.path;
    }
    // A file at the cap still reads.
    std::string text = intrinsicsJson(CameraIntrinsics::fromFieldOfView(60.0, 640, 480));
    // JSON allows white space after the object, so padding brings the file to exactly the cap
    // without changing its meaning. It shows that the limit is inclusive.
    text.resize(kMaxIntrinsicsFileBytes, ' ');
    const Result<CameraIntrinsics> r = readIntrinsicsFile(write("padded.json", text));
    EXPECT_TRUE(r) << r.error();
}
