/*
 * Locks Shared's mutexes for callers and posts worker commands under the sender mutex.
 */
#include "lib/shared.h"

#include <system_error>

namespace qv::app {

std::unique_lock<std::mutex> lock_or_die(std::mutex& mutex, std::string_view message) {
    try {
        return std::unique_lock(mutex);
    } catch (const std::system_error&) {
        core::fatal(message);
    }
}

void post_command(Shared& shared, core::SyncCommand command) {
    // Held across the send, so concurrent posts reach the channel one at a time.
    const auto lock = lock_or_die(shared.sender_mutex, sender_lock_text);
    (void)shared.sender.send(std::move(command));
}

}  // namespace qv::app
