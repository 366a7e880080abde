/*
 * Wires the sync worker to its real operations: default_worker_ops fills a WorkerOps with the sync
 * pass, sign-in, session, file watcher and clock functions, and sync_thread_main, the thread's
 * entry point, hands them to run_sync_loop.
 */
#include "clock.h"
#include "sync/pass.h"
#include "sync/session.h"
#include "sync/worker.h"

namespace qv::core {

WorkerOps default_worker_ops(const SignInSettings& sign_in) {
    WorkerOps ops;
    ops.pass = sync_pass;
    ops.poll_sign_in = poll_sign_in;
    // The sign-in settings are copied into the closure, so each later sign-in start still sees
    // them after the caller's object is gone.
    ops.start_sign_in = [sign_in](SyncEngine& engine) { return start_sign_in(engine, sign_in); };
    ops.end_session = end_session;
    ops.make_watcher = FileWatcher::create;
    ops.clock = unix_now;
    return ops;
}

void sync_thread_main(SyncEngine engine, Sender<SyncCommand> sender, Receiver<SyncCommand> receiver,
                      PublishStatus publish, WorkerSettings settings) {
    run_sync_loop(engine, std::move(sender), std::move(receiver), publish, default_worker_ops(), settings);
}

}  // namespace qv::core
