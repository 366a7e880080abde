/*
 * Tests the sender and receiver pair from make_channel. The cases cover many sender copies on
 * threads, per-sender ordering, distinct Timeout, Empty and Disconnected results, send failing
 * once the receiver is dropped, and a blocked receiver waking for a send from another thread.
 * Copies of a sender keep the channel open. Queued values still arrive after the senders leave,
 * and Disconnected is reported only once they have been drained.
 */
#include <qv/channel.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qv::core::make_channel;
using qv::core::RecvError;

TEST(Channel, DeliversInOrderFromManySenders) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread gets its own copy of tx, and tx stays alive here, so the final try_recv
        // reports Empty rather than Disconnected.
        threads.emplace_back([sender = tx, t] {
            for (int i = 0; i < 1000; ++i) sender.send(t * 1000 + i);
        });
    }
    // All 4000 sends finish before any receive, so the channel holds them all at once.
    for (auto& t : threads) t.join();
    std::vector<int> last(4, -1);
    for (int n = 0; n < 4000; ++n) {
        auto v = rx.recv_timeout(1s);
        ASSERT_TRUE(v);
        // Values encode the sender as t*1000+i, so 2005 comes from sender 2 at step 5.
        const int sender = *v / 1000;
        EXPECT_GT(*v % 1000, last[sender]);  // each sender's values stay in order
        last[sender] = *v % 1000;
    }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(Channel, TimeoutEmptyAndDisconnectedAreToldApart) {
    auto [tx, rx] = make_channel<std::string>();
    EXPECT_EQ(rx.recv_timeout(0ms).error(), RecvError::Timeout);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    {
        auto second = tx;
        second.send("queued before the senders left");
    }
    { auto gone = std::move(tx); }
    // What was queued still arrives; only then does the channel report that it is closed.
    EXPECT_EQ(rx.recv_timeout(10ms).value(), "queued before the senders left");
    EXPECT_EQ(rx.recv_timeout(10s).error(), RecvError::Disconnected);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(2));

    // Replacing a receiver by assignment drops the old channel the same way.
    auto [old_tx, old_rx] = make_channel<int>();
    auto [new_tx, new_rx] = make_channel<int>();
    // Assigning over old_rx drops its old receiver, so old_tx.send fails while the new channel
    // keeps working.
    old_rx = std::move(new_rx);
    EXPECT_FALSE(old_tx.send(3));
    EXPECT_TRUE(new_tx.send(4));
    EXPECT_EQ(old_rx.try_recv().value(), 4);
}

TEST(Channel, AWaitingReceiverWakesForASendFromAnotherThread) {
    auto [tx, rx] = make_channel<int>();
    // The thread holds the only sender, so the receiver must wait for its delayed send.
    std::thread later([sender = std::move(tx)] {
        std::this_thread::sleep_for(20ms);
        sender.send(42);
    });
    EXPECT_EQ(rx.recv_timeout(10s).value(), 42);
    later.join();
}

}  // namespace
