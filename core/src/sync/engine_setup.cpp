#include "sync/engine_setup.h"

#include "state/state_file.h"

namespace qv::core {

SyncEngine create_sync_engine(const std::filesystem::path& data_dir, CredentialStore& credentials,
                              const AgentSettings& agent) {
    SyncEngine engine;
    engine.state = load_state(data_dir, credentials);
    const Settings& settings = engine.state.settings;
    engine.api = create_api_client(settings.site_url, settings.ingest_url, settings.prices_url, agent);
    engine.data_dir = data_dir;
    engine.credentials = &credentials;
    return engine;
}

}  // namespace qv::core
