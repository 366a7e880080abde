// The task pool: a task that blocks does not hold back the others.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "shell/task_pool.h"

namespace qv::app::shell {
namespace {

TEST(TaskPool, ABlockedTaskDoesNotStarveTheOthers) {
    TaskPool pool(8);
    // Task i opens the gate of task i - 1, then waits at its own until task i + 1 opens it: they
    // all finish only when every one of them has a thread at the same time.
    constexpr int chain = 6;
    std::vector<std::promise<void>> gates(chain);
    std::vector<std::future<void>> gate_waits;
    std::vector<std::promise<void>> done(chain);
    std::vector<std::future<void>> done_waits;
    for (int i = 0; i < chain; ++i) {
        gate_waits.push_back(gates[i].get_future());
        done_waits.push_back(done[i].get_future());
    }
    for (int i = 0; i < chain; ++i) {
        pool.spawn([&, i] {
            if (i > 0) gates[i - 1].set_value();
            if (i + 1 < chain) gate_waits[i].wait();
            done[i].set_value();
        });
    }
    for (auto& wait : done_waits) wait.wait();
    EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(chain));
}

TEST(TaskPool, BeyondTheBoundTasksWaitForAFreeThread) {
    std::atomic<int> ran{0};
    {
        TaskPool pool(2);
        for (int i = 0; i < 10; ++i) pool.spawn([&] { ++ran; });
        EXPECT_LE(pool.thread_count(), 2u);
    }
    EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace qv::app::shell
