#pragma once
// The pointer of a desktop window as a UiPointer sample: the cursor position (window units,
// top-left origin, scaled to framebuffer pixels) in the engine's screen pixels, and the left
// mouse button.
//
// Thread: the main thread (GLFW's rule), after GlfwWindow::pollEvents().
#include "render/glfw/GlfwWindow.h"
#include "render/ui/UiPointer.h"

namespace flowlens::render::ui {

// `screen` is the engine's screen size in pixels (Canvas::screenPixels(), or the Screen
// service's size).
PointerSample readWindowPointer(const GlfwWindow& window, Vec2 screen);

} // namespace flowlens::render::ui
