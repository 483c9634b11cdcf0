#pragma once
// WorkerPool: a fixed set of threads that run submitted tasks in the order they were submitted
// (first in, first started), for the parts of `flowlens pack` that run in parallel.
//
// Tasks start in submission order, so a task may wait for the result of one submitted before it
// (it has started, or will before any later one), never for a later one. The destructor lets
// every submitted task finish, then joins the threads.
//
// defaultThreads(): the threads worth having here, from the machine's cores (see the .cpp).
// Thread: submit() from one thread; tasks run on the pool's threads.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace flowlens::data {

class WorkerPool {
public:
    // `threads` >= 1.
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t threads() const { return m_threads.size(); }

    // Runs `task` on a pool thread; its result (or exception) arrives through the future.
    template <class Task> auto submit(Task task) -> std::future<std::invoke_result_t<Task&>> {
        using Result = std::invoke_result_t<Task&>;
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        std::future<Result> result = packaged->get_future();
        push([packaged] { (*packaged)(); });
        return result;
    }

    static std::size_t defaultThreads();

private:
    void push(std::function<void()> job);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace flowlens::data
