#pragma once
// The life of the thread "sync": a pass at start, after every command, after file changes and at
// least once a minute, each Status handed to the publish callback, the command channel in between.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qv/channel.h>
#include <qv/core.h>
#include "signin/device_signin.h"
#include <qv/command.h>
#include "sync/engine.h"
#include <qv/status.h>
#include "sync/watcher.h"

namespace qv::core {

// The loop's own clock, for its deadlines (the minute, the debounce, the sign-in polls).
using LoopClock = std::chrono::steady_clock;

struct WorkerSettings {
    std::chrono::milliseconds minute{60'000};      // the longest wait between passes
    std::chrono::milliseconds debounce{3'000};     // quiet time after the last file change
    std::chrono::milliseconds sign_in_poll{2'000};  // how often a pending sign-in is looked at
};

// What the loop does to the engine. The real operations by default; tests replace some to watch
// the loop's timing without a network.
struct WorkerOps {
    std::function<Status(SyncEngine&, std::int64_t now, bool force)> pass;
    std::function<bool(SyncEngine&, std::int64_t now)> poll_sign_in;
    std::function<SignInReply(SyncEngine&)> start_sign_in;
    std::function<void(SyncEngine&, std::int64_t now)> end_session;
    std::function<std::expected<std::unique_ptr<FileWatcher>, std::string>(FileWatcher::Handler)> make_watcher;
    // The engine's clock, read for every pass and command; unix_now when unset. Tests move it on
    // to cross the upload retry delays without waiting for them.
    std::function<std::int64_t()> clock;
    // The loop's clock and its wait for the next command until a deadline (Timeout once the
    // deadline is reached): the steady clock and the channel's timed receive when unset. Tests
    // give both from one clock they step, so a loop test never waits for the loop's minutes.
    std::function<LoopClock::time_point()> loop_clock;
    std::function<std::expected<SyncCommand, RecvError>(Receiver<SyncCommand>&, LoopClock::time_point deadline)>
        receive_until;
};

// The real operations: the sync pass, the sign-in (polling by `sign_in`), the sign-out, the
// inotify watcher and the system clock.
WorkerOps default_worker_ops(const SignInSettings& sign_in = {});

// The body of the thread "sync": runs the loop with the real operations until Quit.
void sync_thread_main(SyncEngine engine, Sender<SyncCommand> sender, Receiver<SyncCommand> receiver,
                      PublishStatus publish, WorkerSettings settings = {});

// Runs until Quit arrives or every sender is gone. `sender` is the loop's own sending end, which
// the file watcher's handler uses; it keeps the channel open while the loop runs.
void run_sync_loop(SyncEngine& engine, Sender<SyncCommand> sender, Receiver<SyncCommand> receiver,
                   const PublishStatus& publish, const WorkerOps& ops, const WorkerSettings& settings = {});

// The directories that hold the saved-variables files of the engine's installations, sorted
// component by component, without repeats.
std::vector<std::filesystem::path> watch_dirs(const SyncEngine& engine);

// The watcher's handler: new or changed entries, and a watch the kernel dropped, ask for a pass;
// anything else is dropped.
void on_fs_event(const Sender<SyncCommand>& sender, FsEventKind kind);

}  // namespace qv::core
