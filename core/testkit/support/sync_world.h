#pragma once
// One engine's surroundings for the tests of the sync pass, the upload stage and end-to-end runs:
// a temporary HOME (set in the environment for the object's life, so discovery never sees the
// real one), a data directory under it whose state.json points the engine at the loopback fake
// network, and the in-memory keyring.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/fake_network.h"
#include "net/http_agent.h"
#include "secrets/memory_credential_store.h"
#include "state/state.h"
#include "support/game_tree.h"
#include "support/test_support.h"
#include "sync/engine.h"

namespace qv::test {

// Short limits, so that a stuck fake fails a test quickly instead of after two minutes.
core::AgentSettings quick_agent();

class SyncWorld {
public:
    // Writes a state.json that holds only settings: sharing `share` and the fake's addresses. The
    // fake serves an empty market list.
    explicit SyncWorld(bool share = true);

    TempDir home;
    FakeNetwork fake;
    core::MemoryCredentialStore store;

    std::filesystem::path data_dir() const { return home / ".local/share/net.quorvantile.test"; }

    // A new engine on the data directory, as the program builds it at start.
    core::SyncEngine new_engine();

    // A session the fake knows, stored in the keyring as an earlier sign-in leaves it.
    void keep_session(const std::string& session = "sess-1", const std::string& api_token = "api-1");

    // A flavor folder of a game folder in the Wine prefix, with the companion addon installed.
    Flavor wine_retail();

    // The market list naming `markets` (one price file each, one row each) on the fake.
    void serve_markets(const std::vector<std::string>& markets, std::int64_t generated);

    // state.json as it is on disk now.
    core::State saved_state();

    std::vector<RecordedRequest> uploads() const { return fake.requests_to("/v1/scans"); }

private:
    ScopedEnv home_env_;
};

}  // namespace qv::test
