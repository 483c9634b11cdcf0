/*
 * Button events that GLFW delivers while polling become samples in m_pending; take() empties that
 * list and adds a fresh reading. The window's user pointer is the link from the static callback
 * back to the queue.
 */
#include "render/ui/WindowPointerQueue.h"

#include "render/ui/WindowPointer.h"

#include <GLFW/glfw3.h>

namespace flowlens::render::ui {

WindowPointerQueue::WindowPointerQueue(GlfwWindow& window, Vec2 screen)
    : m_window(&window), m_screen(screen) {
    glfwSetWindowUserPointer(window.handle(), this);
    glfwSetMouseButtonCallback(window.handle(), &WindowPointerQueue::onButton);
}

WindowPointerQueue::~WindowPointerQueue() {
    glfwSetMouseButtonCallback(m_window->handle(), nullptr);
    glfwSetWindowUserPointer(m_window->handle(), nullptr);
}

void WindowPointerQueue::onButton(GLFWwindow* handle, int button, int action, int) {
    auto* self = static_cast<WindowPointerQueue*>(glfwGetWindowUserPointer(handle));
    if (!self || button != GLFW_MOUSE_BUTTON_LEFT ||
        (action != GLFW_PRESS && action != GLFW_RELEASE)) {
        return;
    }
    PointerSample sample = readWindowPointer(*self->m_window, self->m_screen);
    // The event's action overrides the polled button, so the sample records this very change.
    sample.button = action == GLFW_PRESS ? PointerButtonState::Down : PointerButtonState::Up;
    self->m_pending.push_back(sample);
}

std::vector<PointerSample> WindowPointerQueue::take() {
    std::vector<PointerSample> samples;
    // The swap leaves m_pending empty, so each change is handed out once.
    samples.swap(m_pending);
    samples.push_back(readWindowPointer(*m_window, m_screen));
    return samples;
}

} // namespace flowlens::render::ui
