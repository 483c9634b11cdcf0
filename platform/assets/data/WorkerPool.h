#pragma once
// WorkerPool: a fixed set of threads that run submitted tasks in the order they were submitted
// (first in, first started), for the parts of `flowlens pack` that run in parallel.
//
// Tasks start in submission order, so a task may wait for the result of one submitted before it
// (it has started, or will before any later one), never for a later one. The destructor lets
// every submitted task finish, then joins the threads.
//
// parallelFor() spreads the pieces of one task over the pool: the calling thread takes pieces
// too, so that a task running on the pool may call it without waiting for a free thread, and the
// helpers go to the front of the queue, so that the pieces of a task under way come before the
// next tasks.
//
// defaultThreads(): the threads worth having here, from the machine's cores (see the .cpp).
// Thread: submit() from one thread, parallelFor() from any (tasks of the pool included); tasks
// run on the pool's threads.
#include "platform/assets/gltf/ParallelFor.h"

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

    // Runs body(0) .. body(count - 1) on the pool and the calling thread and returns once all
    // have run; the exception of the lowest piece that threw, if any, is passed on then.
    void parallelFor(std::size_t count, const gltf::PieceBody& body);
    // parallelFor() as the ParallelFor of the bundle tools.
    gltf::ParallelFor parallel() {
        return [this](std::size_t count, const gltf::PieceBody& body) { parallelFor(count, body); };
    }

    static std::size_t defaultThreads();

private:
    enum class Place { Back, Front };
    void push(std::function<void()> job, Place place = Place::Back);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace flowlens::data
