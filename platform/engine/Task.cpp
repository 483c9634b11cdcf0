/*
 * Passes ownership of a coroutine frame along so that it is destroyed once: by the Task while it
 * still holds the handle, by the TaskState after release(). Waits reach the scheduler through the
 * promise's state.
 */
#include "platform/engine/Task.h"

#include "platform/engine/TaskScheduler.h"

namespace flowlens {

TaskState::~TaskState() {
    if (handle) {
        handle.destroy();
    }
}

void Task::promise_type::Awaiter::await_suspend(coro::coroutine_handle<>) const {
    promise->state->scheduler->suspend(*promise->state, kind, seconds, operation);
}

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        if (m_handle) {
            m_handle.destroy();
        }
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

Task::~Task() {
    if (m_handle) {
        m_handle.destroy();
    }
}

} // namespace flowlens
