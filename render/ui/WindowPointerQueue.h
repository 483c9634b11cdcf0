#pragma once
// The pointer of a desktop window as the button's presses and releases happened, not as the
// button stands once a frame: a click that starts and ends between two frames still reaches the
// UI. GLFW's mouse-button callback records each change with the cursor position at that moment;
// take() hands them over in order, followed by the pointer as it is now. The Escape key (the
// back key) is queued the same way: a press shorter than a frame still reaches the app.
//
//   WindowPointerQueue queue(window, screen);   // the engine's screen size in pixels
//   every frame, after GlfwWindow::pollEvents():
//       for (const PointerSample& s : queue.take()) pointer.update(scene, s);
//       for (bool down : queue.takeEscape()) input.setKey(Key::Escape, down);
//
// Ownership: installs itself as the window's user pointer, button and key callback, and removes
// them when destroyed; one queue per window, which must outlive it. Thread: the main thread.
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
    // The Escape key's changes since the last call (true: pressed), then whether it is down now
    // (always at least one entry).
    std::vector<bool> takeEscape();

private:
    static void onButton(GLFWwindow* handle, int button, int action, int mods);
    static void onKey(GLFWwindow* handle, int key, int scancode, int action, int mods);

    GlfwWindow* m_window;
    Vec2 m_screen;
    std::vector<PointerSample> m_pending;
    std::vector<bool> m_escape;
};

} // namespace flowlens::render::ui
