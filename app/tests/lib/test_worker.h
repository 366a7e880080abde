#pragma once
// The worker's end of the program's channel, held by the test.

#include <memory>
#include <optional>

#include "lib/shared.h"
#include "shell/app.h"

namespace qv::app::test {

// Registers Shared with a fresh channel on `app`; the test keeps the receiving end and plays the
// worker. Dropping `receiver` is a worker that has ended.
struct TestWorker {
    explicit TestWorker(App& app);
    std::shared_ptr<Shared> shared;
    std::optional<core::Receiver<core::SyncCommand>> receiver;
};

}  // namespace qv::app::test
