#pragma once
// A desktop window with an OpenGL 3.3 core context, through GLFW (X11 or Wayland).
//
// Used for the desktop preview only; headless runs use EglContext. Draw into the window's default
// framebuffer (glBindFramebuffer(GL_FRAMEBUFFER, 0)) at framebufferSize(), then swapBuffers().
//
// Ownership: owns the window and its context. GLFW itself is set up with the first window and
// stays set up until the process ends (shutting it down would unload the GL driver).
// Thread: GLFW wants the main thread for create(), pollEvents() and the destructor.
// Failure: create() returns GLFW's own text (no display, no GL 3.3 core, ...).
#include "platform/core/Result.h"

#include <memory>
#include <string>

struct GLFWwindow;

namespace flowlens::render {

enum class SwapInterval { Immediate, VSync };

struct WindowOptions {
    std::string title = "flowlens";
    int width = 1280;
    int height = 720;
    SwapInterval swapInterval = SwapInterval::VSync;
};

struct FramebufferSize {
    int width = 0;
    int height = 0;
};

class GlfwWindow {
public:
    static Result<std::unique_ptr<GlfwWindow>> create(const WindowOptions& options);
    ~GlfwWindow();
    GlfwWindow(const GlfwWindow&) = delete;
    GlfwWindow& operator=(const GlfwWindow&) = delete;

    void makeCurrent();
    void swapBuffers();
    // Delivers pending window events to GLFW's callbacks (all windows).
    static void pollEvents();
    bool shouldClose() const;
    // In pixels, which differ from window units on high-density screens.
    FramebufferSize framebufferSize() const;
    // For input handling and the ImGui backend. Valid while this object lives.
    GLFWwindow* handle() const { return m_window; }

private:
    explicit GlfwWindow(GLFWwindow* window) : m_window(window) {}
    GLFWwindow* m_window = nullptr;
};

} // namespace flowlens::render
