#include "support/sync_world.h"

#include <chrono>
#include <stdexcept>

#include "state/state_file.h"
#include "state/state_json.h"
#include "sync/engine_setup.h"

namespace qv::test {

using namespace std::chrono_literals;

core::AgentSettings quick_agent() {
    return core::AgentSettings{.request_timeout = 5s, .connect_timeout = 2s, .ca_file = std::nullopt};
}

SyncWorld::SyncWorld(bool share) : home_env_("HOME", home.path().c_str()) {
    core::State state;
    state.settings.share = share;
    state.settings.site_url = fake.url();
    state.settings.ingest_url = fake.url();
    state.settings.prices_url = fake.prices_url();
    if (!core::save_state(state, data_dir(), store)) throw std::runtime_error("can't write the test's state.json");
    // An empty market list until a test serves one, so that a price stage finds nothing to fault.
    serve_markets({}, 1'765'000'000);
}

core::SyncEngine SyncWorld::new_engine() { return core::create_sync_engine(data_dir(), store, quick_agent()); }

void SyncWorld::keep_session(const std::string& session, const std::string& api_token) {
    fake.add_session(session, api_token);
    store.set_entry(data_dir(), session);
}

Flavor SyncWorld::wine_retail() {
    Flavor retail(game_dir_in_prefix(wine_prefix(home.path())), "_retail_");
    retail.add_addon();
    return retail;
}

void SyncWorld::serve_markets(const std::vector<std::string>& markets, std::int64_t generated) {
    std::string list = R"({"format":1,"markets":[)";
    for (std::size_t i = 0; i < markets.size(); ++i) {
        // Appended, not "m" + a temporary: that form draws a bogus -Wrestrict from GCC 12 at -O3
        // (GCC bug 105651).
        std::string path = "m";
        path += std::to_string(i);
        path += "/current.json";
        if (i > 0) list += ",";
        list += R"({"key":")" + markets[i] + R"(","path":")" + path + R"(","generated":)" + std::to_string(generated) +
                "}";
        fake.put_price_file(path,
                            R"({"format":1,"market":")" + markets[i] + R"(","generated":)" +
                                std::to_string(generated) + R"(,"columns":["key","value"],"rows":[["19019",2500000]]})",
                            "\"p" + std::to_string(i) + "\"");
    }
    fake.put_price_file("markets.json", list + "]}", "\"list-" + std::to_string(generated) + "\"");
}

core::State SyncWorld::saved_state() {
    // Parsed, not loaded: loading may move things between the file and the keyring.
    auto state = core::parse_state(read_file(core::state_path(data_dir())));
    if (!state) throw std::runtime_error("state.json does not parse");
    return std::move(*state);
}

}  // namespace qv::test
