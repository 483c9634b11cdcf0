// The desktop path: the scene and its UI drawn by the engine's frame into a GLFW window's default
// framebuffer. Needs a display (run under xvfb-run); skipped without one.
#include "render/gl/Gl.h"
#include "render/scene/SceneRenderer.h"
#include "render/scene/WindowSurface.h"
#include "render/ui/UiRenderer.h"
#include "render/ui/WindowPointer.h"
#include "tests/render/ui/UiTestScene.h"

#include "platform/assets/Material.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/Primitives.h"
#include "platform/engine/Camera.h"
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace flowlens::render::testing {
namespace {

std::array<std::uint8_t, 4> pixelAt(int x, int y) {
    std::array<std::uint8_t, 4> p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

TEST(WindowFrameTest, EngineFrameDrawsSceneAndUiIntoTheWindow) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        GTEST_SKIP() << "no display (run under xvfb-run for the window path)";
    }
    auto window = GlfwWindow::create({"flowlens test", 120, 80, SwapInterval::Immediate});
    if (!window && window.error().rfind("no window system", 0) == 0) {
        GTEST_SKIP() << window.error();
    }
    ASSERT_TRUE(window) << window.error();
    WindowSurface surface(*window);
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
        scene->addOverlay(*ui);
        world.engine().setRenderer(&*scene);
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
            ui::readWindowPointer(*window, Vec2(float(size.width), float(size.height)));
        EXPECT_EQ(sample.button, ui::PointerButtonState::Up);
        GlfwWindow::pollEvents();
    }
}

} // namespace
} // namespace flowlens::render::testing
