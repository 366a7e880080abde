// Work carried onto the main thread keeps each caller's order, also when the main thread itself
// posts while others' work is still queued.

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/main_thread.h"

namespace qv::app::shell {
namespace {

// Tests MainThread on a private GMainContext that is pushed as this thread's default, then popped
// and unreferenced only after the inner scope has destroyed MainThread. Posted work runs only
// while the test calls g_main_context_iteration, so each test spins the context until its counters
// show everything arrived. The first test posts 500 items from each of 4 threads and expects every
// thread's list to read 0..499. The second expects a post from the main thread to run inside the
// call only when nothing is waiting, and otherwise to run after the work already queued.
TEST(MainThread, EachThreadsWorkArrivesInOrder) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        MainThread main(context);
        constexpr int threads = 4;
        constexpr int per_thread = 500;
        // seen and total are touched only by posted work, which runs on this thread, so they need
        // no lock.
        std::array<std::vector<int>, threads> seen;
        int total = 0;
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i)
                    main.post([&, t, i] {
                        EXPECT_TRUE(main.on_main_thread());
                        seen[t].push_back(i);
                        ++total;
                    });
            });
        while (total < threads * per_thread) g_main_context_iteration(context, TRUE);
        for (auto& poster : posters) poster.join();
        for (const auto& one : seen) {
            ASSERT_EQ(one.size(), static_cast<std::size_t>(per_thread));
            // Order is checked only within one thread's list; how the four threads' items
            // interleave is left open.
            for (int i = 0; i < per_thread; ++i) ASSERT_EQ(one[i], i);
        }
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

TEST(MainThread, TheMainThreadQueuesBehindWorkAlreadyWaiting) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        MainThread main(context);
        std::vector<std::string> order;
        main.post([&] { order.push_back("at once"); });  // nothing waits: runs in the call
        EXPECT_EQ(order, std::vector<std::string>{"at once"});

        // Joined before the next post, so that thread's work is already queued when the main
        // thread posts again.
        std::thread([&] { main.post([&] { order.push_back("from a thread"); }); }).join();
        main.post([&] { order.push_back("main, after it"); });
        // A size of 1 shows the main thread's post did not run inline, because running it there
        // would have put it ahead of the queued item.
        EXPECT_EQ(order.size(), 1u) << "the main thread's work must not pass the queued work";
        while (order.size() < 3) g_main_context_iteration(context, TRUE);
        EXPECT_EQ(order, (std::vector<std::string>{"at once", "from a thread", "main, after it"}));
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace
}  // namespace qv::app::shell
