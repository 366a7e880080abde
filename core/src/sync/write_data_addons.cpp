#include "sync/write_data_addons.h"

#include <fmt/format.h>

#include "discovery/discovery.h"
#include "fs/atomic_write.h"
#include "fs/paths.h"
#include <qv/log.h>
#include "prices/data_addon.h"
#include "prices/data_lua.h"
#include "text/utf8.h"

namespace qv::core {
namespace {

// A copy of Data.lua cut short by a kill stays beside it for ever otherwise.
void sweep_leftovers_once(SyncEngine& engine, const std::filesystem::path& folder) {
    if (!engine.swept_addon_folders.insert(path_key(folder.native())).second) return;
    // A symbolic link in the folder's place is someone else's (install_data_addon leaves it alone).
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ec))) return;
    if (const std::size_t removed = remove_leftover_temp_files(folder); removed > 0)
        log::sync().info("removed {} unfinished temporary file(s) from {}", removed, folder.string());
}

}  // namespace

void write_data_addons(SyncEngine& engine, std::int64_t now) {
    if (engine.state.markets.empty()) return;
    const std::string text = render_cached_data_lua(engine.state.markets);

    for (const auto& dir : addons_dirs(engine.installs)) {
        sweep_leftovers_once(engine, dir / data_addon_folder);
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
