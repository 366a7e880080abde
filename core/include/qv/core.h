#pragma once
// The sync core as the desktop program sees it: the one header app/ includes. Everything else
// of the core stays behind it, so the program can only build an engine, hand it to the thread
// "sync", talk to that thread through its command channel and receive each Status.
//
// Which thread calls what:
//   create_sync_engine   the main thread, during setup (it reads the keyring the first time)
//   sync_thread_main     the body of the thread "sync", which then owns the engine alone
//   PublishStatus        called on the thread "sync" after every pass
//   Sender::send         any thread; never waits
//   the rest             any thread; they touch no engine

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <qv/channel.h>
#include <qv/command.h>
#include <qv/error.h>
#include <qv/log.h>
#include <qv/status.h>

namespace qv::core {

struct SyncEngine;

struct EngineDeleter {
    void operator()(SyncEngine* engine) const noexcept;
};

// The engine while it travels from setup to its thread; nothing can be done with it but that.
using EngineHandle = std::unique_ptr<SyncEngine, EngineDeleter>;

// Loads state.json and the keyring session for the data directory and builds the HTTP client
// from the loaded settings. Never fails: a missing or unreadable state starts from the defaults.
EngineHandle create_sync_engine(const std::filesystem::path& data_dir);

// Where state.json lives in the data directory.
std::filesystem::path state_path(const std::filesystem::path& data_dir);

// Called on the thread "sync" after every pass, with that pass's Status to keep.
using PublishStatus = std::function<void(Status)>;

// The body of the thread "sync": a forced pass at start, then the commands of the channel, the
// file changes and the minute passes, until Quit. `sender` is the loop's own sending end (for its
// file watcher); it keeps the channel open while the loop runs.
void sync_thread_main(EngineHandle engine, Sender<SyncCommand> sender, Receiver<SyncCommand> receiver,
                      PublishStatus publish);

}  // namespace qv::core
