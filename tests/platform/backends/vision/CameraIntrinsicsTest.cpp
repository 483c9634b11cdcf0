#include "platform/backends/vision/CameraIntrinsics.h"

#include "platform/backends/simulated_ar/RoomRenderer.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace flowlens;

namespace {

class IntrinsicsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("flowlens-intrinsics-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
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
    env.image.skyTop = env.image.skyBottom = Color{0, 0, 0, 1};
    RoomRenderer renderer(env);
    std::vector<unsigned char> rgba;
    renderer.render(Pose{}, 50.0f, 200, 150, rgba);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (rgba[(static_cast<std::size_t>(y) * 200 + x) * 4] > 100) {
                sx += x;
                sy += 149 - y; // rows bottom to top
                ++n;
            }
        }
    }
    ASSERT_GT(n, 0);
    const CameraIntrinsics k = CameraIntrinsics::fromFieldOfView(50.0, 200, 150);
    const Vec3 c = box.center - Vec3(0, 0, box.size.z / 2); // the face towards the camera
    EXPECT_NEAR(sx / n, k.cx + k.fx * c.x / c.z, 0.6);
    EXPECT_NEAR(sy / n, k.cy - k.fy * c.y / c.z, 0.6);

    const CameraIntrinsics half = k.scaledTo(100, 75);
    EXPECT_DOUBLE_EQ(half.fx, k.fx / 2);
    EXPECT_DOUBLE_EQ(half.cx, 49.5);
}

TEST_F(IntrinsicsFileTest, WrittenFilesReadBack) {
    CameraIntrinsics k = CameraIntrinsics::fromFieldOfView(60.0, 640, 480);
    k.distortion = {0.1, -0.05, 0.001, 0.002, 0.01};
    k.rms = 0.25;
    const IntrinsicsResult r = readIntrinsicsFile(write("camera.json", intrinsicsJson(k)));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.intrinsics.width, 640);
    EXPECT_EQ(r.intrinsics.height, 480);
    EXPECT_DOUBLE_EQ(r.intrinsics.fx, k.fx);
    EXPECT_DOUBLE_EQ(r.intrinsics.cy, k.cy);
    EXPECT_EQ(r.intrinsics.distortion, k.distortion);
}

TEST_F(IntrinsicsFileTest, BadFilesNameTheFault) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"not json", "not a JSON object"},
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
    };
    for (const auto& c : cases) {
        const std::string path = write("bad.json", c.text);
        const IntrinsicsResult r = readIntrinsicsFile(path);
        EXPECT_EQ(r.error, path + ": " + c.error) << c.text;
    }
    const std::string missing = (folder / "none.json").string();
    EXPECT_EQ(readIntrinsicsFile(missing).error, missing + ": cannot open the intrinsics file");
}
