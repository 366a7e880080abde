#include "sync/write_data_addons.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "discovery/discovery.h"
#include "fs/atomic_write.h"
#include "fs/file_stamp.h"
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

constexpr std::string_view addon_files[] = {"Quorvantile_Data.toc", "Data.lua"};

bool same_dirs(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) { return paths_equal(x.native(), y.native()); });
}

// Whether the last complete write still stands: the same cache and folders, and every file it
// wrote still of the size and time it had then (so a Data.lua deleted or replaced is put back).
bool still_written(const std::optional<WrittenDataAddons>& last, const MarketsIdentity& markets,
                   const std::vector<std::filesystem::path>& dirs) {
    if (!last || last->markets != markets || !same_dirs(last->dirs, dirs)) return false;
    return std::ranges::all_of(last->files, [](const auto& file) { return file_stamp(file.first) == file.second; });
}

// The stamps of what the addon folders hold now, right after a write; none when one cannot be read.
std::optional<std::vector<std::pair<std::filesystem::path, FileStamp>>> stamps_of(
    const std::vector<std::filesystem::path>& dirs) {
    std::vector<std::pair<std::filesystem::path, FileStamp>> files;
    for (const auto& dir : dirs) {
        const auto folder = dir / data_addon_folder;
        std::error_code ec;
        // A linked folder is left alone, so nothing of ours lies there to watch.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ec))) continue;
        for (const std::string_view name : addon_files) {
            auto path = folder / name;
            const auto stamp = file_stamp(path);
            if (!stamp) return std::nullopt;
            files.emplace_back(std::move(path), *stamp);
        }
    }
    return files;
}

}  // namespace

void write_data_addons(SyncEngine& engine, std::int64_t now) {
    if (engine.state.markets.empty()) return;
    auto dirs = addons_dirs(engine.installs);
    MarketsIdentity markets = markets_identity(engine.state.markets);
    // Rendering tens of megabytes and reading every copy back to find it unchanged is nearly all
    // that an idle pass would cost; nothing that goes into the files has changed.
    if (still_written(engine.last_data_addons, markets, dirs)) return;
    engine.last_data_addons.reset();

    const std::string text = render_cached_data_lua(engine.state.markets);
    bool complete = true;
    for (const auto& dir : dirs) {
        sweep_leftovers_once(engine, dir / data_addon_folder);
        const auto result = install_data_addon(dir, text);
        if (!result) {
            complete = false;
            report_problem(engine, now, fmt::format("Couldn't write prices: {}", result.error().text()));
        } else if (*result == AddonWrite::Installed) {
            engine.installed_dirs.push_back(dir);
            log_activity(engine, now, fmt::format("Installed Quorvantile_Data in {}", to_lossy_utf8(dir.native())));
        }
    }
    if (!complete) return;
    if (auto files = stamps_of(dirs))
        engine.last_data_addons = WrittenDataAddons{std::move(markets), std::move(dirs), std::move(*files)};
}

}  // namespace qv::core
