// The desktop window path: a GLFW window with a GL 3.3 core context that the renderer draws into.
// Needs a display (CI runs it under xvfb-run); without one the test is skipped.
#include "render/glfw/GlfwWindow.h"
#include "render/Renderer.h"
#include "render/gl/Gl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace flowlens::render {
namespace {

// Opens a small window, draws one red point over a blue clear colour and reads the pixels back
// from the window's own framebuffer. Window creation comes first because the renderer and the raw
// GL calls work in its context. Without a display or a window system the drawing test skips, while
// another creation error fails it. A second test checks that a zero width is refused.
TEST(GlfwWindowTest, RendererDrawsIntoTheWindow) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display (run under xvfb-run for the window path)";
    }
    auto window = GlfwWindow::create({"flowlens test", 64, 48, SwapInterval::Immediate});
    if (!window && window.error().rfind("no window system", 0) == 0) {
        GTEST_SKIP() << window.error();
    }
    ASSERT_TRUE(window) << window.error();
    // The framebuffer can differ from the 64 x 48 asked for, so rendering and readback use its
    // real size.
    const FramebufferSize size = window.value()->framebufferSize();
    ASSERT_GT(size.width, 0);
    auto renderer = Renderer::create(GlApi::DesktopCore);
    ASSERT_TRUE(renderer) << renderer.error();

    DrawList list;
    list.clearColor = {0, 0, 1, 1};
    const glm::vec3 point(0, 0, 5);
    PointsItem item;
    item.count = 1;
    item.positions.data = &point.x;
    item.tint = {1, 0, 0, 1};
    item.pointSize = 1.0f;
    list.points.push_back(item);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const FrameReport report = renderer.value()->render(list, {size.width, size.height});
    EXPECT_TRUE(report.errors.empty());
    std::vector<std::uint8_t> pixel(4 * 2);
    glReadPixels(size.width / 2, size.height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data() + 4);
    // Bytes 0 to 3 are the centre pixel, 4 to 7 the corner.
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[4], 0) << "background";
    EXPECT_EQ(pixel[6], 255);
    // Swapped only after the readback, since a swap can leave the back buffer undefined.
    window.value()->swapBuffers();
    GlfwWindow::pollEvents();
    EXPECT_FALSE(window.value()->shouldClose());
}

TEST(GlfwWindowTest, ImpossibleSizeIsRefused) {
    auto window = GlfwWindow::create({"flowlens test", 0, 48, SwapInterval::Immediate});
    ASSERT_FALSE(window);
    EXPECT_NE(window.error().find("0 x 48"), std::string::npos);
}

} // namespace
} // namespace flowlens::render
