#pragma once
#include <filesystem>

#include "net/http_agent.h"
#include "secrets/credential_store.h"
#include "sync/engine.h"

namespace qv::core {

// Loads state.json and the keyring session for the data directory and builds the client from
// the loaded settings (an unset address takes its built-in endpoint). Never fails: a missing or
// unreadable state starts from the defaults.
SyncEngine create_sync_engine(const std::filesystem::path& data_dir, CredentialStore& credentials,
                              const AgentSettings& agent = {});

}  // namespace qv::core
