#pragma once
// The default framebuffer of a desktop window as a surface.
//
// The app's window loop, with a scene renderer made on this surface:
//
//   auto window = GlfwWindow::create({...}).value();   // or check .error() first
//   WindowSurface surface(*window);
//   auto created = SceneRenderer::create(surface);        // check created.error() when false
//   auto renderer = std::move(created).value();
//   engine.setRenderer(renderer.get());
//   while (!window->shouldClose()) {
//       GlfwWindow::pollEvents();
//       pointer.update(engine.scene(), readWindowPointer(*window, screenSize));  // UI input
//       engine.runFrame();        // step 6 draws the frame into the window's framebuffer
//       surface.present();
//   }
//
// Ownership: refers to the window, which must outlive the surface and everything drawing into it.
// Thread: the main thread (GLFW's rule).
#include "render/Image.h"
#include "render/glfw/GlfwWindow.h"
#include "render/scene/RenderSurface.h"

namespace flowlens::render {

class WindowSurface final : public RenderSurface {
public:
    explicit WindowSurface(GlfwWindow& window) : m_window(&window) {}

    GlApi api() const override { return GlApi::DesktopCore; }
    // The framebuffer size in pixels (not window units).
    Viewport size() const override;
    // Makes the window's context current and binds framebuffer 0.
    void bind() override;
    // Shows the frame drawn since the last present.
    void present() override { m_window->swapBuffers(); }
    // The frame drawn since the last present (the back buffer), top row first, RGBA.
    Image readPixels() override;

    GlfwWindow& window() const { return *m_window; }

private:
    GlfwWindow* m_window;
};

} // namespace flowlens::render
