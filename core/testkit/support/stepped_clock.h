#pragma once
// A steady clock that only a test moves, and the worker loop's wait on it, so a loop test steps
// through minutes and debounce times instead of sleeping through them.
//
//   SteppedClock clock;
//   ops.loop_clock = clock.reader();
//   ops.receive_until = clock.receiver();
//   ... clock.settle();  clock.advance(60s);  clock.settle();  // the minute pass has run

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>

#include <qv/channel.h>
#include <qv/command.h>

namespace qv::test {

class SteppedClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint now() const;
    // Moves the time on and wakes a loop waiting for a deadline.
    void advance(std::chrono::steady_clock::duration step);

    // The wait of the loop: a command as soon as one is there, Disconnected when every sender is
    // gone, Timeout only once the clock has reached the deadline.
    std::expected<core::SyncCommand, core::RecvError> receive_until(core::Receiver<core::SyncCommand>& receiver,
                                                                    TimePoint deadline);

    // Waits (in real time, up to `limit`) until the loop has looked into its channel twice with
    // nothing to take and its deadline ahead: everything sent and every step before the call has
    // then been handled. False when the loop did not get there in time.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::function<TimePoint()> reader();
    std::function<std::expected<core::SyncCommand, core::RecvError>(core::Receiver<core::SyncCommand>&, TimePoint)>
    receiver();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Far from the epoch of the real steady clock, so nothing mistakes one for the other.
    TimePoint now_ = TimePoint(std::chrono::hours(24 * 365));
    std::uint64_t idle_looks_ = 0;
};

}  // namespace qv::test
