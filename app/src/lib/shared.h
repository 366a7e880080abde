#pragma once
// The state that the UI side (commands, tray, main thread) and the worker thread share: the
// sending end of the worker's command channel and the last published Status, each behind its
// own mutex. No code holds both at once; each is held for one send, one copy or one replacement.

#include <mutex>
#include <optional>
#include <string_view>

#include <qv/core.h>

namespace qv::app {

struct Shared {
    explicit Shared(core::Sender<core::SyncCommand> sender_end) : sender(std::move(sender_end)) {}

    std::mutex sender_mutex;
    core::Sender<core::SyncCommand> sender;

    std::mutex status_mutex;
    std::optional<core::Status> status;
};

inline constexpr std::string_view sender_lock_text = "sender lock";
inline constexpr std::string_view status_lock_text = "status lock";

// Takes the mutex; a failure to lock means the process is in a state it cannot go on from, so it
// ends with the lock's message.
std::unique_lock<std::mutex> lock_or_die(std::mutex& mutex, std::string_view message);

// Posts the command to the worker. A worker that has ended drops it silently, together with what
// it carries (a path, the reply channel of SignIn).
void post_command(Shared& shared, core::SyncCommand command);

}  // namespace qv::app
