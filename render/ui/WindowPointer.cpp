/*
 * Asks GLFW for the cursor and the left button at the moment of the call, then maps the cursor
 * from window units through framebuffer pixels to engine screen pixels. No state is kept between
 * calls.
 */
#include "render/ui/WindowPointer.h"

#include <GLFW/glfw3.h>

namespace flowlens::render::ui {

PointerSample readWindowPointer(const GlfwWindow& window, Vec2 screen) {
    GLFWwindow* handle = window.handle();
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(handle, &x, &y);
    int windowWidth = 0, windowHeight = 0;
    glfwGetWindowSize(handle, &windowWidth, &windowHeight);
    const FramebufferSize fb = window.framebufferSize();
    // On high-density screens the cursor is in window units, the surface in pixels.
    const float toPixelsX = windowWidth > 0 ? float(fb.width) / float(windowWidth) : 1.0f;
    // A window 400 units high with an 800-pixel framebuffer gives 2, so y 50 becomes 100. A zero
    // size falls back to 1 instead of dividing by zero.
    const float toPixelsY = windowHeight > 0 ? float(fb.height) / float(windowHeight) : 1.0f;
    PointerSample sample;
    sample.position = toScreenPixels(Vec2(float(x) * toPixelsX, float(y) * toPixelsY),
                                     Viewport{fb.width, fb.height}, screen);
    sample.button = glfwGetMouseButton(handle, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS
                        ? PointerButtonState::Down
                        : PointerButtonState::Up;
    return sample;
}

} // namespace flowlens::render::ui
