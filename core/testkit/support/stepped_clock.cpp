#include "support/stepped_clock.h"

namespace qv::test {

using namespace std::chrono_literals;

SteppedClock::TimePoint SteppedClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void SteppedClock::advance(std::chrono::steady_clock::duration step) {
    {
        std::lock_guard lock(mutex_);
        now_ += step;
    }
    changed_.notify_all();
}

std::expected<core::SyncCommand, core::RecvError> SteppedClock::receive_until(
    core::Receiver<core::SyncCommand>& receiver, TimePoint deadline) {
    for (;;) {
        auto received = receiver.try_recv();
        if (received || received.error() == core::RecvError::Disconnected) return received;
        std::unique_lock lock(mutex_);
        if (now_ >= deadline) return std::unexpected(core::RecvError::Timeout);
        ++idle_looks_;
        changed_.notify_all();
        // A send does not wake this wait, so the channel is looked at again every millisecond.
        changed_.wait_for(lock, 1ms);
    }
}

bool SteppedClock::settle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Two looks: the first may have begun before the caller's last send or step.
    const std::uint64_t wanted = idle_looks_ + 2;
    return changed_.wait_for(lock, limit, [&] { return idle_looks_ >= wanted; });
}

std::function<SteppedClock::TimePoint()> SteppedClock::reader() {
    return [this] { return now(); };
}

std::function<std::expected<core::SyncCommand, core::RecvError>(core::Receiver<core::SyncCommand>&,
                                                                SteppedClock::TimePoint)>
SteppedClock::receiver() {
    return [this](core::Receiver<core::SyncCommand>& receiver, TimePoint deadline) {
        return receive_until(receiver, deadline);
    };
}

}  // namespace qv::test
