#include "sync/write_data_addons.h"

#include <fmt/format.h>

#include "discovery/discovery.h"
#include "prices/data_addon.h"
#include "prices/data_lua.h"
#include "text/utf8.h"

namespace qv::core {

void write_data_addons(SyncEngine& engine, std::int64_t now) {
    if (engine.state.markets.empty()) return;
    const std::string text = render_cached_data_lua(engine.state.markets);

    for (const auto& dir : addons_dirs(engine.installs)) {
        const auto result = install_data_addon(dir, text);
        if (!result) {
            report_problem(engine, now, fmt::format("Couldn't write prices: {}", result.error().text()));
        } else if (*result == AddonWrite::Installed) {
            engine.installed_dirs.push_back(dir);
            log_activity(engine, now, fmt::format("Installed Quorvantile_Data in {}", to_lossy_utf8(dir.native())));
        }
    }
}

}  // namespace qv::core
