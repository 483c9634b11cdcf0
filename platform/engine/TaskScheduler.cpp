/*
 * Runs coroutines in slices. start() runs a task to its first wait, the awaiter calls suspend(),
 * which records the wait and queues a weak reference, and resumeDue() or resumeEndOfFrame()
 * continues it later. beginFrame() has to come before resumeDue(), as due() compares against its
 * frame and time.
 */
#include "platform/engine/TaskScheduler.h"

#include <utility>

namespace flowlens {

std::shared_ptr<TaskState> TaskScheduler::start(Task task) {
    auto state = std::make_shared<TaskState>();
    auto handle = task.release();
    if (!handle) {
        state->finished = true;
        return state;
    }
    // Set before the first resume, because the first co_await reaches the scheduler through this
    // pointer.
    handle.promise().state = state.get();
    state->handle = handle;
    state->scheduler = this;
    resume(state);
    return state;
}

void TaskScheduler::suspend(TaskState& state, WaitKind kind, float secondsToWait,
                            std::shared_ptr<const AsyncOperation> operation) {
    state.wait = kind;
    state.suspendedInFrame = m_frame;
    state.resumeAt = m_time + secondsToWait;
    state.operation = std::move(operation);
    auto weak = state.weak_from_this();
    if (kind == WaitKind::EndOfFrame) {
        m_endOfFrame.push_back(std::move(weak));
    } else {
        m_waiting.push_back(std::move(weak));
    }
}

void TaskScheduler::resume(const std::shared_ptr<TaskState>& state) {
    // Cleared before resuming, since the task may wait again inside the call and suspend() then
    // fills these fields anew.
    state->wait = WaitKind::None;
    state->operation.reset();
    state->handle.resume();
    if (state->finished && state->error) {
        auto error = std::exchange(state->error, nullptr);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            m_onError(e.what());
        } catch (...) {
            m_onError("A frame task ended with an unknown error");
        }
    }
}

bool TaskScheduler::due(const TaskState& state) const {
    // A wait made in frame 7 is due in frame 8 at the earliest, even for zero seconds or a
    // finished operation.
    if (state.suspendedInFrame >= m_frame) {
        return false;
    }
    switch (state.wait) {
    case WaitKind::NextFrame:
        return true;
    case WaitKind::Seconds:
        return m_time >= state.resumeAt;
    case WaitKind::Async:
        return !state.operation || state.operation->isDone();
    default:
        return false;
    }
}

void TaskScheduler::resumeDue() {
    std::vector<std::weak_ptr<TaskState>> pending;
    pending.swap(m_waiting);
    m_waiting.reserve(pending.size());
    for (auto& weak : pending) {
        // The locked pointer keeps the coroutine frame alive until resume() returns, even if the
        // task's owner lets go of it meanwhile.
        auto state = weak.lock();
        if (!state || state->finished) {
            continue;
        }
        if (due(*state)) {
            resume(state);
        } else {
            m_waiting.push_back(std::move(weak));
        }
    }
}

void TaskScheduler::resumeEndOfFrame() {
    std::vector<std::weak_ptr<TaskState>> pending;
    pending.swap(m_endOfFrame);
    for (auto& weak : pending) {
        // due() is not asked here, so a wait made earlier in this same frame ends now.
        if (auto state = weak.lock(); state && !state->finished) {
            resume(state);
        }
    }
}

} // namespace flowlens
