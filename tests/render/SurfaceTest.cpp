// Headless surfaces: the EGL context, the offscreen target's read-back, PNG output, and the
// conversion from the engine's camera convention to GL clip space.
#include "render/PngWriter.h"
#include "render/Projection.h"
#include "tests/render/RenderFixture.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <glm/gtc/matrix_transform.hpp>

#include <filesystem>
#include <fstream>

namespace flowlens::render::testing {
namespace {

// The desktop context is made first and the GLES one in an inner scope, so the second is destroyed
// while the first still lives.
TEST(EglContextTest, TwoContextsLiveSideBySide) {
    auto first = EglContext::create();
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first.value()->platform().empty());
    EXPECT_NE(first.value()->description().find("Core Profile"), std::string::npos)
        << first.value()->description();
    {
        auto second = EglContext::create(GlApi::Gles3);
        ASSERT_TRUE(second) << second.error();
        EXPECT_NE(second.value()->description().find("OpenGL ES"), std::string::npos);
    }
    // The display stays usable for the first context after the second one is gone.
    ASSERT_TRUE(first.value()->makeCurrent());
    auto renderer = Renderer::create(GlApi::DesktopCore);
    EXPECT_TRUE(renderer) << renderer.error();
}

// The context is made first, so that a refused target can be put down to the zero width and not to
// missing GL.
TEST(OffscreenTargetTest, ImpossibleSizeIsRefused) {
    auto context = EglContext::create();
    ASSERT_TRUE(context) << context.error();
    auto target = gl::OffscreenTarget::create(0, 16);
    ASSERT_FALSE(target);
    EXPECT_NE(target.error().find("0 x 16"), std::string::npos);
}

class ReadbackTest : public RenderFixture {
protected:
    // The test below depends on this size: y = 24 is the top edge, row 22 lies near the bottom,
    // and the PNG must read back as 32 x 24.
    void SetUp() override { startRenderer(32, 24); }
};

TEST_F(ReadbackTest, RowsComeBackTopFirstAndSurviveAPngRoundTrip) {
    // A screen triangle in the top-left corner only (screen pixels have y up).
    const glm::vec3 corner[] = {{0, 24, 0}, {8, 24, 0}, {0, 16, 0}};
    TrianglesItem item;
    item.vertexCount = 3;
    // The item takes a pointer to the first float, so corner has to stay alive until draw has
    // returned.
    item.positions.data = &corner[0].x;
    item.space = TriangleSpace::ScreenPixels;
    item.color = {1, 0, 0, 1};
    DrawList list;
    list.clearColor = {0, 0, 1, 1};
    list.triangles.push_back(item);
    const Image frame = draw(list);
    // Pixel (1, 1) has its centre at x = 1.5, y = 24 - 1.5 = 22.5, above the slanted edge y = x +
    // 16, so it is red. Pixel (1, 22) has its centre at y = 1.5, far below the triangle. Rows read
    // back bottom first would swap the two colours.
    EXPECT_TRUE(near(frame.pixel(1, 1), {255, 0, 0, 255})) << text(frame.pixel(1, 1));
    EXPECT_TRUE(near(frame.pixel(1, 22), {0, 0, 255, 255}));

    // The process id keeps test runs going on at the same time from sharing a directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("flowlens-render-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "frame.png";
    ASSERT_EQ(writePng(path, frame).error(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "frame.png.partial"));
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels makes stb return RGBA whatever the file holds, so the buffer is 32 *
    // 24 * 4 = 3072 bytes, laid out like frame.rgba.
    stbi_uc* loaded = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 24);
    EXPECT_TRUE(std::equal(frame.rgba.begin(), frame.rgba.end(), loaded));
    stbi_image_free(loaded);
    std::filesystem::remove_all(dir);
}

TEST(PngWriterTest, FailuresSayWhyAndLeaveNoFile) {
    Image image;
    image.width = 2;
    image.height = 2;
    image.rgba.assign(16, 255);
    const auto missing = std::filesystem::temp_directory_path() / "flowlens-no-such-dir" / "a.png";
    const std::string error = writePng(missing, image).error();
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    // 2 x 2 RGBA pixels need 16 bytes, so one is missing. The target directory exists this time,
    // which leaves the short buffer as the cause of the failure.
    image.rgba.resize(15);
    const auto path = std::filesystem::temp_directory_path() / "flowlens-short.png";
    EXPECT_NE(writePng(path, image).error().find("15 bytes"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProjectionTest, EngineCameraSpaceMapsToGlClipSpace) {
    const glm::mat4 p = projection::enginePerspective(60.0f, 1.5f, 0.1f, 100.0f);
    // GLM's left-handed perspective with GL's depth range is the same matrix.
    const glm::mat4 lh = glm::perspectiveLH_NO(glm::radians(60.0f), 1.5f, 0.1f, 100.0f);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(p[c][r], lh[c][r], 1e-6f);
        }
    }
    // In front of the camera (engine +z) is GL eye z < 0, and maps into the depth range.
    const glm::vec4 eye = projection::kFlipZ * glm::vec4(0, 0, 5, 1);
    EXPECT_LT(eye.z, 0.0f);
    const glm::vec4 nearClip = p * glm::vec4(0, 0, 0.1f, 1);
    const glm::vec4 farClip = p * glm::vec4(0, 0, 100.0f, 1);
    // With this matrix w equals the engine z that went in, so the division gives -1 on the near
    // plane and +1 on the far plane, GL's depth range.
    EXPECT_NEAR(nearClip.z / nearClip.w, -1.0f, 1e-5f);
    EXPECT_NEAR(farClip.z / farClip.w, 1.0f, 1e-5f);
    // Right stays right and up stays up.
    const glm::vec4 upRight = p * glm::vec4(1, 1, 5, 1);
    EXPECT_GT(upRight.x, 0.0f);
    EXPECT_GT(upRight.y, 0.0f);
}

TEST(ProjectionTest, CameraProjectionTakesTheViewportAspectOrAnExplicitMatrix) {
    Camera camera;
    const glm::mat4 fromViewport = projection::cameraProjection(camera, 200, 100);
    // A 200 x 100 viewport has aspect 2, so the x scale must be half the y scale.
    EXPECT_NEAR(fromViewport[0][0] * 2.0f, fromViewport[1][1], 1e-5f);
    camera.aspect = 1.0f;
    EXPECT_NEAR(projection::cameraProjection(camera, 200, 100)[0][0],
                projection::cameraProjection(camera, 200, 100)[1][1], 1e-5f);
    // A matrix set on the camera comes back unchanged: the viewport and the aspect of 1 set above
    // no longer count.
    camera.projection = glm::mat4(2.0f);
    EXPECT_EQ(projection::cameraProjection(camera, 200, 100), glm::mat4(2.0f));
}

} // namespace
} // namespace flowlens::render::testing
