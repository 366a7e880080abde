/*
 * Creates a SyncCommand channel, registers a Shared holding its sending end on the app, and keeps
 * the receiving end for the test.
 */
#include "test_worker.h"

namespace qv::app::test {

TestWorker::TestWorker(App& app) {
    auto [sender, receiving_end] = core::make_channel<core::SyncCommand>();
    shared = std::make_shared<Shared>(std::move(sender));
    app.manage(shared);
    receiver.emplace(std::move(receiving_end));
}

}  // namespace qv::app::test
