#pragma once
// Frame tasks: C++20 coroutines that run over several frames.
//
//     Task Foo::load() {
//         co_await nextFrame();          // resume in the next frame
//         co_await seconds(0.1f);        // resume in the first frame whose time >= now + 0.1
//         co_await request;              // a std::shared_ptr<T>, T an AsyncOperation
//         co_await endOfFrame();         // resume after this frame's rendering
//     }
//
// A Task is lazy, move-only and [[nodiscard]]: building it runs nothing; Component::startTask()
// takes ownership and runs it at once up to its first wait. Resumption happens in the frame
// loop (see Engine), at most once per frame per task, never in the frame in which it waited
// (except the end-of-frame wait). A task ends with its component: its coroutine frame is
// destroyed (locals released) and it is never resumed again.
//
// Lifetime rules for task code: never keep a reference to a temporary or a raw pointer to
// another object across a co_await; hold a Handle and check it after every suspension. `this`
// of the owning component (and of objects it owns) stays valid while the task runs.
//
// An exception that escapes a task ends the task; the engine writes its text to the log.
#include <exception>
#include <memory>
#include <type_traits>

#include "platform/core/AsyncOperation.h"
#include "platform/core/Coroutine.h"

namespace flowlens {

class TaskScheduler;

struct NextFrameWait {};
struct EndOfFrameWait {};
struct SecondsWait {
    float seconds;
};

inline NextFrameWait nextFrame() {
    return {};
}
inline EndOfFrameWait endOfFrame() {
    return {};
}
inline SecondsWait seconds(float s) {
    return {s};
}

enum class WaitKind { None, NextFrame, EndOfFrame, Seconds, Async };

// What a suspended task waits for; owned by the component that started the task.
struct TaskState : std::enable_shared_from_this<TaskState> {
    coro::coroutine_handle<> handle;
    TaskScheduler* scheduler = nullptr;
    WaitKind wait = WaitKind::None;
    float resumeAt = 0.0f;
    std::shared_ptr<const AsyncOperation> operation;
    unsigned long long suspendedInFrame = 0;
    bool finished = false;
    std::exception_ptr error;

    TaskState() = default;
    TaskState(const TaskState&) = delete;
    TaskState& operator=(const TaskState&) = delete;
    ~TaskState();
};

class [[nodiscard]] Task {
public:
    struct promise_type {
        TaskState* state = nullptr;

        Task get_return_object() {
            return Task(coro::coroutine_handle<promise_type>::from_promise(*this));
        }
        coro::suspend_always initial_suspend() noexcept { return {}; }
        coro::suspend_always final_suspend() noexcept {
            if (state) {
                state->finished = true;
            }
            return {};
        }
        void return_void() {}
        void unhandled_exception() {
            if (state) {
                state->error = std::current_exception();
            }
        }

        struct Awaiter {
            promise_type* promise;
            WaitKind kind;
            float seconds = 0.0f;
            std::shared_ptr<const AsyncOperation> operation;
            bool await_ready() const noexcept { return false; }
            void await_suspend(coro::coroutine_handle<>) const;
            void await_resume() const noexcept {}
        };

        Awaiter await_transform(NextFrameWait) {
            return {this, WaitKind::NextFrame, 0.0f, nullptr};
        }
        Awaiter await_transform(EndOfFrameWait) {
            return {this, WaitKind::EndOfFrame, 0.0f, nullptr};
        }
        Awaiter await_transform(SecondsWait w) {
            return {this, WaitKind::Seconds, w.seconds, nullptr};
        }
        template <class T>
        requires std::is_base_of_v<AsyncOperation, T>
            Awaiter await_transform(const std::shared_ptr<T>& operation) {
            return {this, WaitKind::Async, 0.0f, operation};
        }
    };

    Task(Task&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

private:
    friend class TaskScheduler;
    explicit Task(coro::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    coro::coroutine_handle<promise_type> release() {
        auto h = m_handle;
        m_handle = nullptr;
        return h;
    }
    coro::coroutine_handle<promise_type> m_handle;
};

} // namespace flowlens
