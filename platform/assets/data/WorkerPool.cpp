#include "platform/assets/data/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <exception>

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
    // the machine's count): a step is worked on in pieces by every thread, so the memory in
    // flight is that of a few steps however many threads there are.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = ::sched_getaffinity(0, sizeof(cores), &cores) == 0
                           ? CPU_COUNT(&cores)
                           : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(usable, 1)), 1, 64);
}

void WorkerPool::parallelFor(std::size_t count, const gltf::PieceBody& body) {
    if (count == 0) {
        return;
    }
    // What the caller and its helpers share. Helpers that start after the last piece was taken
    // find nothing left and return without touching `body`, which lives on the caller's stack
    // only until every taken piece has run.
    struct Pieces {
        const gltf::PieceBody* body = nullptr;
        std::size_t count = 0;
        std::atomic<std::size_t> next{0};
        std::size_t finished = 0; // under mutex
        std::mutex mutex;
        std::condition_variable allDone;
        std::vector<std::exception_ptr> errors;
    };
    auto pieces = std::make_shared<Pieces>();
    pieces->body = &body;
    pieces->count = count;
    pieces->errors.resize(count);
    const auto work = [pieces] {
        std::size_t ran = 0;
        for (std::size_t i = pieces->next++; i < pieces->count; i = pieces->next++) {
            try {
                (*pieces->body)(i);
            } catch (...) {
                pieces->errors[i] = std::current_exception();
            }
            ++ran;
        }
        if (ran > 0) {
            const std::lock_guard lock(pieces->mutex);
            pieces->finished += ran;
            if (pieces->finished == pieces->count) {
                pieces->allDone.notify_all();
            }
        }
    };
    const std::size_t helpers = std::min(m_threads.size(), count - 1);
    for (std::size_t h = 0; h < helpers; ++h) {
        push(work, Place::Front);
    }
    work();
    std::vector<std::exception_ptr> errors;
    {
        std::unique_lock lock(pieces->mutex);
        pieces->allDone.wait(lock, [&] { return pieces->finished == pieces->count; });
        // Taken out, so that the pieces' exceptions are this thread's alone: a helper's copy of
        // `pieces` may be the last to go, on its own thread, while the caller still reads the
        // exception it caught (the exceptions' counts live in the uninstrumented runtime, so
        // ThreadSanitizer saw that as a race).
        errors = std::move(pieces->errors);
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

void WorkerPool::push(std::function<void()> job, Place place) {
    {
        const std::lock_guard lock(m_mutex);
        if (place == Place::Front) {
            m_jobs.push_front(std::move(job));
        } else {
            m_jobs.push_back(std::move(job));
        }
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
