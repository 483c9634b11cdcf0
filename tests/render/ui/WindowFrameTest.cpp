// The desktop path: the scene and its UI drawn by the engine's frame into a GLFW window's default
// framebuffer. Needs a display (run under xvfb-run); skipped without one.
#include "render/gl/Gl.h"
#include "render/scene/SceneRenderer.h"
#include "render/scene/WindowSurface.h"
#include "render/ui/UiRenderer.h"
#include "render/ui/WindowPointer.h"
#include "render/ui/WindowPointerQueue.h"
#include "tests/render/ui/UiTestScene.h"

#include "platform/assets/Material.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/Primitives.h"
#include "platform/engine/Camera.h"
#include "platform/services/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace flowlens::render::testing {
namespace {

std::array<std::uint8_t, 4> pixelAt(int x, int y) {
    std::array<std::uint8_t, 4> p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

// A 120 × 80 window. Without a display, or a window system, its error starts with "no " and
// the test skips; any other failure fails it.
Result<std::unique_ptr<GlfwWindow>> testWindow() {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        return failure("no display (run under xvfb-run for the window path)");
    }
    return GlfwWindow::create({"flowlens test", 120, 80, SwapInterval::Immediate});
}

bool noWindowHere(const Result<std::unique_ptr<GlfwWindow>>& window) {
    return !window && (window.error().rfind("no display", 0) == 0 ||
                       window.error().rfind("no window system", 0) == 0);
}

TEST(WindowFrameTest, EngineFrameDrawsSceneAndUiIntoTheWindow) {
    auto window = testWindow();
    if (noWindowHere(window)) {
        GTEST_SKIP() << window.error();
    }
    ASSERT_TRUE(window) << window.error();
    WindowSurface surface(*window.value());
    const Viewport size = surface.size();
    ASSERT_GT(size.width, 0);

    UiTestScene world(size.width, size.height);
    world.scene().createObject("Main Camera").addComponent<flowlens::Camera>();
    // A white sphere straight ahead, and a red image at the lower-left corner over it all.
    SceneObject& sphere = createPrimitive(world.scene(), PrimitiveType::Sphere);
    sphere.transform().setPosition({0.0f, 0.0f, 3.0f});
    SceneObject& canvas = world.canvas("mainCanvas");
    world.element(canvas, "corner", {0.0f, 0.0f}, {20.0f, 20.0f})
        .addComponent<flowlens::Image>()
        .color = Color{1, 0, 0, 1};

    SceneRendererOptions options;
    options.backgroundColor = {0.0f, 0.0f, 1.0f, 1.0f};
    {
        auto scene = SceneRenderer::create(surface, options);
        ASSERT_TRUE(scene) << scene.error();
        auto ui = ui::UiRenderer::create(surface.api());
        ASSERT_TRUE(ui) << ui.error();
        scene.value()->addOverlay(*ui.value());
        world.engine().setRenderer(&*scene.value());
        world.engine().runFrame();
        world.engine().setRenderer(nullptr);

        EXPECT_EQ(pixelAt(size.width / 2, size.height / 2),
                  (std::array<std::uint8_t, 4>{255, 255, 255, 255}))
            << "the sphere";
        EXPECT_EQ(pixelAt(size.width - 2, size.height - 2),
                  (std::array<std::uint8_t, 4>{0, 0, 255, 255}))
            << "the background";
        EXPECT_EQ(pixelAt(5, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << "the UI";
        surface.present();

        const ui::PointerSample sample =
            ui::readWindowPointer(*window.value(), Vec2(float(size.width), float(size.height)));
        EXPECT_EQ(sample.button, ui::PointerButtonState::Up);
        GlfwWindow::pollEvents();
    }
}

TEST(WindowFrameTest, AClickBetweenTwoFramesReachesTheButtonAndTheFrameCanBeRead) {
    auto window = testWindow();
    if (noWindowHere(window)) {
        GTEST_SKIP() << window.error();
    }
    ASSERT_TRUE(window) << window.error();
    WindowSurface surface(*window.value());
    const Viewport size = surface.size();
    const Vec2 screen(float(size.width), float(size.height));
    UiTestScene world(size.width, size.height);
    world.scene().createObject("Main Camera").addComponent<flowlens::Camera>();
    SceneObject& canvas = world.canvas("mainCanvas");
    // A red button over the whole window.
    SceneObject& whole = world.element(canvas, "button", {0.0f, 0.0f}, screen);
    whole.addComponent<flowlens::Image>().color = Color{1, 0, 0, 1};
    int clicks = 0;
    whole.addComponent<Button>().onClick.addListener([&] { ++clicks; });

    ui::WindowPointerQueue queue(*window.value(), screen);
    // GLFW hands back the installed callback when another one is set: the press and release
    // go through it as the window's event loop would deliver them, both before one frame.
    GLFWmousebuttonfun callback = glfwSetMouseButtonCallback(window.value()->handle(), nullptr);
    glfwSetMouseButtonCallback(window.value()->handle(), callback);
    ASSERT_NE(callback, nullptr);
    // The display moves the pointer only once the window is mapped, which X does in its own
    // time: warp until the pointer reads where it was put (a loaded machine takes a while).
    bool placed = false;
    for (int attempt = 0; attempt < 300 && !placed; ++attempt) {
        glfwSetCursorPos(window.value()->handle(), 30.0, 20.0);
        GlfwWindow::pollEvents();
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(window.value()->handle(), &x, &y);
        placed = std::abs(x - 30.0) < 0.5 && std::abs(y - 20.0) < 0.5;
        if (!placed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(placed) << "the display did not move the pointer into the window";
    callback(window.value()->handle(), GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    callback(window.value()->handle(), GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0); // not the finger
    callback(window.value()->handle(), GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    const std::vector<ui::PointerSample> samples = queue.take();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].button, ui::PointerButtonState::Down);
    EXPECT_EQ(samples[1].button, ui::PointerButtonState::Up);
    EXPECT_EQ(samples[2].button, ui::PointerButtonState::Up) << "the pointer as it is now";
    EXPECT_EQ(queue.take().size(), 1u);

    ui::UiPointer pointer;
    {
        auto scene = SceneRenderer::create(surface);
        ASSERT_TRUE(scene) << scene.error();
        auto overlay = ui::UiRenderer::create(surface.api());
        ASSERT_TRUE(overlay) << overlay.error();
        scene.value()->addOverlay(*overlay.value());
        world.engine().setRenderer(&*scene.value());
        world.engine().runFrame(); // lays the UI out for the pointer's hit test
        for (const ui::PointerSample& sample : samples) {
            pointer.update(world.scene(), sample);
        }
        world.engine().runFrame();
        EXPECT_EQ(clicks, 1);

        // The back buffer as an image, top row first: red all over.
        const Image frame = surface.readPixels();
        ASSERT_EQ(frame.width, size.width);
        ASSERT_EQ(frame.height, size.height);
        EXPECT_EQ(frame.rgba[0], 255);
        EXPECT_EQ(frame.rgba[2], 0);
        world.engine().setRenderer(nullptr);
    }
}

} // namespace
TEST(WindowFrameTest, AnEscapeShorterThanAFrameIsQueued) {
    auto window = testWindow();
    if (noWindowHere(window)) {
        GTEST_SKIP() << window.error();
    }
    ASSERT_TRUE(window) << window.error();
    ui::WindowPointerQueue queue(*window.value(), Vec2(120.0f, 80.0f));
    // The key events as GLFW delivers them from pollEvents(), down and up before the next frame,
    // with a repeat and another key between.
    GLFWkeyfun onKey = glfwSetKeyCallback(window.value()->handle(), nullptr);
    ASSERT_NE(onKey, nullptr);
    glfwSetKeyCallback(window.value()->handle(), onKey);
    onKey(window.value()->handle(), GLFW_KEY_ESCAPE, 0, GLFW_PRESS, 0);
    onKey(window.value()->handle(), GLFW_KEY_ESCAPE, 0, GLFW_REPEAT, 0);
    onKey(window.value()->handle(), GLFW_KEY_W, 0, GLFW_PRESS, 0);
    onKey(window.value()->handle(), GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(queue.takeEscape(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(queue.takeEscape(), (std::vector<bool>{false}));

    // Fed to the input service in that order, the press counts in the next frame.
    Input input;
    for (bool down : std::vector<bool>{true, false, false}) {
        input.setKey(Key::Escape, down);
    }
    input.beginFrame();
    EXPECT_TRUE(input.keyDown(Key::Escape));
    input.beginFrame();
    EXPECT_FALSE(input.keyDown(Key::Escape));
}

} // namespace flowlens::render::testing
