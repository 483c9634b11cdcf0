/*
 * Collects left-button and Escape changes from GLFW callbacks and hands them over in order, so a
 * press and its release that both arrive before the next take() are kept as two samples. The
 * window's user pointer leads the static callbacks back to the object. take() and takeEscape()
 * each empty their own queue and append the current state, so the result has at least one entry.
 */
#include "render/ui/WindowPointerQueue.h"

#include "render/ui/WindowPointer.h"

#include <GLFW/glfw3.h>

namespace flowlens::render::ui {

WindowPointerQueue::WindowPointerQueue(GlfwWindow& window, Vec2 screen)
    : m_window(&window), m_screen(screen) {
    glfwSetWindowUserPointer(window.handle(), this);
    glfwSetMouseButtonCallback(window.handle(), &WindowPointerQueue::onButton);
    glfwSetKeyCallback(window.handle(), &WindowPointerQueue::onKey);
}

// The callbacks go before the user pointer they read. The window must outlive this object.
WindowPointerQueue::~WindowPointerQueue() {
    glfwSetKeyCallback(m_window->handle(), nullptr);
    glfwSetMouseButtonCallback(m_window->handle(), nullptr);
    glfwSetWindowUserPointer(m_window->handle(), nullptr);
}

void WindowPointerQueue::onButton(GLFWwindow* handle, int button, int action, int) {
    auto* self = static_cast<WindowPointerQueue*>(glfwGetWindowUserPointer(handle));
    if (!self || button != GLFW_MOUSE_BUTTON_LEFT ||
        (action != GLFW_PRESS && action != GLFW_RELEASE)) {
        return;
    }
    // The position is read as the event arrives; the button state comes from the event itself.
    PointerSample sample = readWindowPointer(*self->m_window, self->m_screen);
    sample.button = action == GLFW_PRESS ? PointerButtonState::Down : PointerButtonState::Up;
    self->m_pending.push_back(sample);
}

void WindowPointerQueue::onKey(GLFWwindow* handle, int key, int, int action, int) {
    auto* self = static_cast<WindowPointerQueue*>(glfwGetWindowUserPointer(handle));
    // Repeats of a held key change nothing.
    if (self && key == GLFW_KEY_ESCAPE && (action == GLFW_PRESS || action == GLFW_RELEASE)) {
        self->m_escape.push_back(action == GLFW_PRESS);
    }
}

std::vector<bool> WindowPointerQueue::takeEscape() {
    std::vector<bool> changes;
    changes.swap(m_escape);
    changes.push_back(glfwGetKey(m_window->handle(), GLFW_KEY_ESCAPE) == GLFW_PRESS);
    return changes;
}

std::vector<PointerSample> WindowPointerQueue::take() {
    std::vector<PointerSample> samples;
    samples.swap(m_pending);
    samples.push_back(readWindowPointer(*m_window, m_screen));
    return samples;
}

} // namespace flowlens::render::ui
