#pragma once
// Resumes suspended frame tasks in the frame loop (see Engine for where in the frame).
//
// The scheduler holds weak references: a task whose component was destroyed is dropped without
// being resumed. Resumption passes work on a snapshot, so a task that waits again while being
// resumed is resumed at the earliest in the next frame.
#include "platform/engine/Task.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowlens {

class TaskScheduler {
public:
    using ErrorSink = std::function<void(const std::string&)>;

    explicit TaskScheduler(ErrorSink onError) : m_onError(std::move(onError)) {}

    // Takes a task, runs it at once up to its first wait and returns its state (which the
    // owning component keeps alive).
    std::shared_ptr<TaskState> start(Task task);

    // Called once per frame by the engine with the frame's index and time.
    void beginFrame(unsigned long long frame, float time) {
        m_frame = frame;
        m_time = time;
    }
    // Resumes tasks whose next-frame, seconds or async wait is over.
    void resumeDue();
    // Resumes tasks waiting for the end of the frame.
    void resumeEndOfFrame();

    std::size_t waitingCount() const { return m_waiting.size() + m_endOfFrame.size(); }

    // Called by a task's awaiter when it suspends.
    void suspend(TaskState& state, WaitKind kind, float seconds,
                 std::shared_ptr<const AsyncOperation> operation);

private:
    void resume(const std::shared_ptr<TaskState>& state);
    bool due(const TaskState& state) const;

    ErrorSink m_onError;
    unsigned long long m_frame = 0;
    float m_time = 0.0f;
    std::vector<std::weak_ptr<TaskState>> m_waiting;
    std::vector<std::weak_ptr<TaskState>> m_endOfFrame;
};

} // namespace flowlens
