// The task pool: a task that blocks does not hold back the others.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/task_pool.h"

namespace qv::app::shell {
namespace {

TEST(TaskPool, ABlockedTaskDoesNotStarveTheOthers) {
    TaskPool pool(8);
    // Task i waits at its own gate until task i + 1 opens it, and only then opens the gate of task
    // i - 1: none finishes before the last has started, so they all finish only when every one of
    // them has a thread at the same time.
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
            if (i + 1 < chain) gate_waits[i].wait();
            if (i > 0) gates[i - 1].set_value();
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

// A thread that cannot be started fails the task at once, whether or not busy threads exist
// that could take it some day; it is not kept for later, and the pool goes on serving.
TEST(TaskPool, ATaskWithoutAThreadFailsAtOnceAndIsNotKept) {
    std::atomic<bool> refuse{true};
    TaskPool pool(4, [&](std::function<void()> body) {
        if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    std::atomic<int> refused_ran{0};
    const auto refused = pool.spawn([&] { ++refused_ran; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "couldn't start a thread for the task: " +
                                   std::make_error_code(std::errc::resource_unavailable_try_again).message());
    EXPECT_EQ(pool.thread_count(), 0u);

    // One busy thread: the next task has no thread of its own and must not queue behind it.
    refuse = false;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> busy_started;
    ASSERT_TRUE(pool.spawn([&, released] {
        busy_started.set_value();
        released.wait();
    }));
    busy_started.get_future().wait();
    refuse = true;
    EXPECT_FALSE(pool.spawn([&] { ++refused_ran; }));

    // Free again: a new task runs, and neither refused one ever does.
    release.set_value();
    refuse = false;
    std::promise<void> ran;
    ASSERT_TRUE(pool.spawn([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(refused_ran.load(), 0);
}

}  // namespace
}  // namespace qv::app::shell
