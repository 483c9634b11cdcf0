// The pool's pieces of one task: every piece runs once, a task on the pool itself can spread its
// pieces without a free thread (it takes them itself), and the error of the lowest piece that
// throws comes out once all have run.
#include "platform/assets/data/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace flowlens::data {
namespace {

TEST(WorkerPool, PiecesRunOnceFromTasksOfThePoolTooAndTheLowestErrorComesOut) {
    WorkerPool pool(3);
    // As many tasks as threads, each spreading pieces: no thread is free for them, so each
    // task's own thread must take its pieces.
    std::vector<std::future<std::vector<int>>> tasks;
    for (int t = 0; t < 3; ++t) {
        tasks.push_back(pool.submit([&pool] {
            std::vector<std::atomic<int>> runs(500);
            pool.parallelFor(runs.size(), [&](std::size_t i) { ++runs[i]; });
            std::vector<int> counts;
            for (const auto& r : runs) {
                counts.push_back(r.load());
            }
            return counts;
        }));
    }
    for (auto& task : tasks) {
        EXPECT_EQ(task.get(), std::vector<int>(500, 1));
    }

    std::atomic<int> ran{0};
    try {
        pool.parallelFor(100, [&](std::size_t i) {
            ++ran;
            if (i == 70 || i == 30 || i == 99) {
                throw std::runtime_error("piece " + std::to_string(i));
            }
        });
        ADD_FAILURE() << "no error came out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "piece 30");
    }
    EXPECT_EQ(ran.load(), 100) << "every piece runs, also after one threw";
}

} // namespace
} // namespace flowlens::data
