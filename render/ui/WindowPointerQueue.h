#pragma once
// The pointer of a desktop window as the button's presses and releases happened, not as the
// button stands once a frame: a click that starts and ends between two frames still reaches the
// UI. GLFW's mouse-button callback records each change with the cursor position at that moment;
// take() hands them over in order, followed by the pointer as it is now.
//
//   WindowPointerQueue queue(window, screen);   // the engine's screen size in pixels
//   every frame, after GlfwWindow::pollEvents():
//       for (const PointerSample& s : queue.take()) pointer.update(scene, s);
//
// Ownership: installs itself as the window's user pointer and button callback, and removes both
// when destroyed; one queue per window, which must outlive it. Thread: the main thread.
#include "render/glfw/GlfwWindow.h"
#include "render/ui/UiPointer.h"

#include <vector>

struct GLFWwindow;

namespace flowlens::render::ui {

class WindowPointerQueue {
public:
    WindowPointerQueue(GlfwWindow& window, Vec2 screen);
    ~WindowPointerQueue();
    WindowPointerQueue(const WindowPointerQueue&) = delete;
    WindowPointerQueue& operator=(const WindowPointerQueue&) = delete;

    // The button changes since the last call, then the current pointer (always at least one
    // sample).
    std::vector<PointerSample> take();

private:
    static void onButton(GLFWwindow* handle, int button, int action, int mods);

    GlfwWindow* m_window;
    Vec2 m_screen;
    std::vector<PointerSample> m_pending;
};

} // namespace flowlens::render::ui
