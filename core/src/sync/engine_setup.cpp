#include "sync/engine_setup.h"

#include "fs/atomic_write.h"
#include <qv/log.h>
#include "state/state_file.h"
#include "sync/save_when_changed.h"

namespace qv::core {

SyncEngine create_sync_engine(const std::filesystem::path& data_dir, CredentialStore& credentials,
                              const AgentSettings& agent) {
    SyncEngine engine;
    // Before anything is written here: a save killed mid-write left its temporary copy of
    // state.json, perhaps with the session in it, and nothing else would ever remove it.
    if (const std::size_t removed = remove_leftover_temp_files(data_dir); removed > 0)
        log::state().info("removed {} unfinished temporary file(s) from {}", removed, data_dir.string());
    LoadedState loaded = load_state_on_disk(data_dir, credentials);
    engine.state = std::move(loaded.state);
    // The file just read holds this state: a start with nothing changed writes nothing.
    if (loaded.on_disk) note_state_on_disk(engine, *loaded.on_disk);
    const Settings& settings = engine.state.settings;
    engine.api = create_api_client(settings.site_url, settings.ingest_url, settings.prices_url, agent);
    engine.data_dir = data_dir;
    engine.credentials = &credentials;
    return engine;
}

}  // namespace qv::core
