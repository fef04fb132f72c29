// The worker pool: every task of a batch runs once and the batch ends only
// when all have, whether the caller and the threads find each other while
// looking or have to wake each other from sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/sim/solve/worker_pool.h"

namespace {

TEST(WorkerPoolTest, EveryTaskRunsOnceBeforeTheBatchEnds) {
    struct Case {
        const char *name;
        std::chrono::microseconds task;  // how long the slowest task takes
        std::chrono::microseconds pause; // between batches
    };
    // Quick batches back to back; a task long enough that the caller stops
    // looking and sleeps; pauses long enough that the threads sleep.
    const Case cases[] = {
        {"back to back", std::chrono::microseconds(0), std::chrono::microseconds(0)},
        {"caller sleeps", std::chrono::microseconds(20000), std::chrono::microseconds(0)},
        {"threads sleep", std::chrono::microseconds(0), std::chrono::microseconds(5000)},
    };
    for (const Case &c : cases) {
        sim::WorkerPool pool(4);
        for (int batch = 0; batch < 6; ++batch) {
            const int count = 3 + batch; // fewer and more tasks than threads
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            pool.Run(count, [&](int i) {
                if (i == count - 1) std::this_thread::sleep_for(c.task);
                runs[static_cast<std::size_t>(i)].fetch_add(1);
            });
            for (int i = 0; i < count; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << c.name << " " << i;

            std::vector<std::atomic<int>> each(static_cast<std::size_t>(pool.threads()));
            std::atomic<int> also{0};
            pool.RunEach(
                [&](int k) {
                    if (k == pool.threads() - 1) std::this_thread::sleep_for(c.task);
                    each[static_cast<std::size_t>(k)].fetch_add(1);
                },
                [&] { also.fetch_add(1); });
            for (int k = 0; k < pool.threads(); ++k) EXPECT_EQ(each[static_cast<std::size_t>(k)].load(), 1) << c.name;
            EXPECT_EQ(also.load(), 1) << c.name;
            std::this_thread::sleep_for(c.pause);
        }
    }
}

} // namespace
