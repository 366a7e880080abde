// The façade's functions: thin ways into the engine, its set-up and its loop.
#include <qv/core.h>

#include "secrets/secret_service_store.h"
#include "state/state_file.h"
#include "sync/engine.h"
#include "sync/engine_setup.h"
#include "sync/worker.h"

namespace qv::core {

void EngineDeleter::operator()(SyncEngine* engine) const noexcept { delete engine; }

EngineHandle create_sync_engine(const std::filesystem::path& data_dir) {
    // Builds the engine by value with the default credential store, then moves it onto the heap
    // for the handle to own.
    return EngineHandle(new SyncEngine(create_sync_engine(data_dir, default_credential_store())));
}

void sync_thread_main(EngineHandle engine, Sender<SyncCommand> sender, Receiver<SyncCommand> receiver,
                      PublishStatus publish) {
    // An empty handle goes to fatal instead of being dereferenced on the next line.
    if (!engine) fatal("the sync thread was started without an engine");
    // Moves the engine out of the handle into the overload that takes it by value.
    sync_thread_main(std::move(*engine), std::move(sender), std::move(receiver), std::move(publish));
}

}  // namespace qv::core
