#include "platform/assets/data/WorkerPool.h"

#include <algorithm>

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
    // Every core, up to 8: past that, the steps pack keeps in flight cost memory and the one
    // thread that appends them in order limits the speed anyway.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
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
