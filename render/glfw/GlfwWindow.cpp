#include "render/glfw/GlfwWindow.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <mutex>

namespace flowlens::render {
namespace {

// GLFW is initialised once, with the first window, and stays so until the process ends:
// glfwTerminate unloads libGL and with it the GL driver, which the next window would load again
// (and whose allocations would then show up as leaks in a module that no longer exists).
std::mutex gGlfwMutex;
bool gInitialised = false;
std::string gLastError;

void recordError(int code, const char* description) {
    gLastError = "GLFW error " + std::to_string(code) + ": " + (description ? description : "");
}

} // namespace

Result<std::unique_ptr<GlfwWindow>> GlfwWindow::create(const WindowOptions& options) {
    std::lock_guard lock(gGlfwMutex);
    if (options.width <= 0 || options.height <= 0) {
        return failure("a window of " + std::to_string(options.width) + " x " +
                       std::to_string(options.height) + " is not possible");
    }
    glfwSetErrorCallback(recordError);
    gLastError.clear();
    if (!gInitialised) {
        if (glfwInit() != GLFW_TRUE) {
            return failure("no window system: " + gLastError);
        }
        gInitialised = true;
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    GLFWwindow* window =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        return failure("no OpenGL 3.3 core window: " + gLastError);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(options.swapInterval == SwapInterval::VSync ? 1 : 0);
    return Result<std::unique_ptr<GlfwWindow>>(std::unique_ptr<GlfwWindow>(new GlfwWindow(window)));
}

GlfwWindow::~GlfwWindow() {
    std::lock_guard lock(gGlfwMutex);
    glfwDestroyWindow(m_window);
}

void GlfwWindow::makeCurrent() {
    glfwMakeContextCurrent(m_window);
}
void GlfwWindow::swapBuffers() {
    glfwSwapBuffers(m_window);
}
void GlfwWindow::pollEvents() {
    glfwPollEvents();
}
bool GlfwWindow::shouldClose() const {
    return glfwWindowShouldClose(m_window) == GLFW_TRUE;
}

FramebufferSize GlfwWindow::framebufferSize() const {
    FramebufferSize size;
    glfwGetFramebufferSize(m_window, &size.width, &size.height);
    return size;
}

} // namespace flowlens::render
