#include "sync/engine_setup.h"

#include "fs/atomic_write.h"
#include <qv/log.h>
#include "state/state_file.h"

namespace qv::core {

SyncEngine create_sync_engine(const std::filesystem::path& data_dir, CredentialStore& credentials,
                              const AgentSettings& agent) {
    SyncEngine engine;
    // Before anything is written here: a save killed mid-write left its temporary copy of
    // state.json, perhaps with the session in it, and nothing else would ever remove it.
    if (const std::size_t removed = remove_leftover_temp_files(data_dir); removed > 0)
        log::state().info("removed {} unfinished temporary file(s) from {}", removed, data_dir.string());
    engine.state = load_state(data_dir, credentials);
    const Settings& settings = engine.state.settings;
    engine.api = create_api_client(settings.site_url, settings.ingest_url, settings.prices_url, agent);
    engine.data_dir = data_dir;
    engine.credentials = &credentials;
    return engine;
}

}  // namespace qv::core
