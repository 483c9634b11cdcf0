#include "platform/assets/data/WorkerPool.h"

#include <algorithm>

#include <sched.h>

namespace flowlens::data {

WorkerPool::WorkerPool(std::size_t threads) {
    m_threads.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        m_threads.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

std::size_t WorkerPool::defaultThreads() {
    // Every core this process may run on (its affinity, as taskset or a container sets it, not
    // the machine's count), up to 4: each thread keeps about a step and a half of memory in
    // flight, and 4 already pack over 600 MB/s of PLY in on 100k-point steps, where the thread
    // that appends the steps in order and the final flush of the file start to limit the speed.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = ::sched_getaffinity(0, sizeof(cores), &cores) == 0
                           ? CPU_COUNT(&cores)
                           : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(usable, 1)), 1, 4);
}

void WorkerPool::push(std::function<void()> job) {
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerPool::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return; // stopping, and every job has run
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace flowlens::data
