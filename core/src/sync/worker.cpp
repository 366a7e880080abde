#include "sync/worker.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "clock.h"
#include <qv/log.h>
#include "fs/paths.h"
#include "sync/session.h"

namespace qv::core {
namespace {

using Clock = LoopClock;
namespace fs = std::filesystem;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

bool same_dirs(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const fs::path& x, const fs::path& y) { return paths_equal(x.native(), y.native()); });
}

bool listed(const std::vector<fs::path>& dirs, const fs::path& dir) {
    return std::ranges::any_of(dirs, [&](const fs::path& d) { return paths_equal(d.native(), dir.native()); });
}

// A watched folder that is gone stays on the list, however long it is away: the watcher waits
// for it and tells when it is back, and the pass then finds its files again. A folder that is
// there but no longer wanted (its game folder removed, its file deleted) goes.
void keep_gone_folders(const std::vector<fs::path>& watched, std::vector<fs::path>& wanted) {
    bool kept = false;
    for (const auto& dir : watched) {
        std::error_code ec;
        if (listed(wanted, dir) || std::filesystem::is_directory(dir, ec)) continue;
        wanted.push_back(dir);
        kept = true;
    }
    if (kept)
        std::ranges::stable_sort(wanted, [](const fs::path& a, const fs::path& b) {
            return compare_paths(a.native(), b.native()) < 0;
        });
}

// Gives whether a watch was renewed (its folder back, or its name leading to another folder
// now): what changed there while no watch saw it went unseen, so that asks for a pass of its own.
bool update_watches(FileWatcher& watcher, std::vector<fs::path>& watched, std::vector<fs::path> wanted) {
    // An idle pass wants the list it has: nothing to look up.
    if (same_dirs(watched, wanted)) return watcher.renew_lost() > 0;
    keep_gone_folders(watched, wanted);
    if (same_dirs(watched, wanted)) return watcher.renew_lost() > 0;
    for (const auto& dir : watched) {
        if (!listed(wanted, dir)) watcher.unwatch(dir);
    }
    for (const auto& dir : wanted) {
        // What stays on the list keeps its watch, or its wait for a folder that went.
        if (listed(watched, dir) && watcher.holds(dir)) continue;
        if (auto done = watcher.watch(dir); !done)
            log::sync().warn("can't watch {}: {}", dir.string(), done.error());
    }
    // A directory whose watch failed stays listed, so it is tried again only when the list changes.
    watched = std::move(wanted);
    return false;
}

std::chrono::milliseconds time_left(Clock::time_point target) {
    const auto left = target - Clock::now();
    return left <= Clock::duration::zero() ? std::chrono::milliseconds::zero()
                                           : std::chrono::ceil<std::chrono::milliseconds>(left);
}

std::expected<SyncCommand, RecvError> receive_until_steady(Receiver<SyncCommand>& receiver, Clock::time_point target) {
    return receiver.recv_timeout(time_left(target));
}

}  // namespace

std::vector<fs::path> watch_dirs(const SyncEngine& engine) {
    std::vector<fs::path> dirs;
    for (const auto& install : engine.installs) {
        for (const auto& file : install.files) {
            if (file.has_parent_path()) dirs.push_back(file.parent_path());
        }
    }
    std::ranges::stable_sort(dirs, [](const fs::path& a, const fs::path& b) {
        return compare_paths(a.native(), b.native()) < 0;
    });
    const auto repeats = std::ranges::unique(
        dirs, [](const fs::path& a, const fs::path& b) { return paths_equal(a.native(), b.native()); });
    dirs.erase(repeats.begin(), repeats.end());
    return dirs;
}

void on_fs_event(const Sender<SyncCommand>& sender, FsEventKind kind) {
    // A lost watch counts as a change: a folder deleted and made again (a backup restored),
    // back after an absence or mounted anew holds other files now.
    if (kind == FsEventKind::Create || kind == FsEventKind::Modify || kind == FsEventKind::Lost)
        sender.send(command::FilesChanged{});
}

void run_sync_loop(SyncEngine& engine, Sender<SyncCommand> sender, Receiver<SyncCommand> receiver,
                   const PublishStatus& publish, const WorkerOps& ops, const WorkerSettings& settings) {
    std::unique_ptr<FileWatcher> watcher;
    if (auto made = ops.make_watcher([tx = sender](FsEventKind kind) { on_fs_event(tx, kind); }); made) {
        watcher = std::move(*made);
    } else {
        log::sync().warn("file watching unavailable, polling instead: {}", made.error());
    }
    std::vector<fs::path> watched;
    bool force = true;
    const auto engine_now = [&ops] { return ops.clock ? ops.clock() : unix_now(); };
    const auto loop_now = [&ops] { return ops.loop_clock ? ops.loop_clock() : Clock::now(); };
    const auto receive = [&ops, &receiver](Clock::time_point target) {
        return ops.receive_until ? ops.receive_until(receiver, target) : receive_until_steady(receiver, target);
    };

    for (;;) {
        publish(ops.pass(engine, engine_now(), force));
        const bool renewed = watcher && update_watches(*watcher, watched, watch_dirs(engine));
        const Clock::time_point minute = loop_now() + settings.minute;
        std::optional<Clock::time_point> debounce;
        if (renewed) debounce = loop_now() + settings.debounce;
        force = false;

        // Fixed when set, not at each wait: a stream of notices ends many waits early, and must
        // move neither the next poll of a pending sign-in nor the minute pass, only the debounce.
        constexpr Clock::time_point no_poll = Clock::time_point::max();
        Clock::time_point next_poll = no_poll;

        bool pass_due = false;
        while (!pass_due) {
            Clock::time_point target = debounce ? std::min(*debounce, minute) : minute;
            if (engine.pending_sign_in) {
                if (next_poll == no_poll) next_poll = loop_now() + settings.sign_in_poll;
                target = std::min(target, next_poll);
            }
            auto received = receive(target);

            if (received) {
                bool quit = false;
                std::visit(Overloaded{
                               [&](command::SyncNow&) { force = pass_due = true; },
                               [&](command::SignIn& c) {
                                   SignInReply reply = ops.start_sign_in(engine);
                                   if (reply && c.opens_address && !c.opens_address(reply->url))
                                       end_unopened_sign_in(engine, reply->url);
                                   // The command may have given up waiting; a failed send is fine.
                                   c.reply.send(std::move(reply));
                                   pass_due = true;
                               },
                               [&](command::SignOut&) {
                                   ops.end_session(engine, engine_now());
                                   pass_due = true;
                               },
                               [&](command::SetShare& c) {
                                   set_sharing(engine, c.share);
                                   pass_due = true;
                               },
                               [&](command::SetStaging&) { pass_due = true; },
                               [&](command::SetAutoUpdate& c) {
                                   set_auto_update(engine, c.auto_update);
                                   pass_due = true;
                               },
                               [&](command::AddPath& c) {
                                   add_user_path(engine, c.path);
                                   pass_due = true;
                               },
                               [&](command::RemovePath& c) {
                                   remove_user_path(engine, c.path);
                                   pass_due = true;
                               },
                               [&](command::FilesChanged&) { debounce = loop_now() + settings.debounce; },
                               [&](command::Quit&) { quit = true; },
                           },
                           *received);
                if (quit) return;
                continue;
            }
            if (received.error() == RecvError::Disconnected) return;

            // The wait ran out.
            next_poll = no_poll;
            if (!engine.pending_sign_in) {
                pass_due = true;
            } else if (ops.poll_sign_in(engine, engine_now())) {
                force = pass_due = true;
            } else if (!engine.pending_sign_in) {
                pass_due = true;
            } else {
                const auto now = loop_now();
                pass_due = (debounce && now >= *debounce) || now >= minute;
            }
        }
    }
}

}  // namespace qv::core
