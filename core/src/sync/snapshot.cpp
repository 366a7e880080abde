/*
 * Builds the Status shown to the user by copying values out of the engine, so the result holds no
 * reference into it. Upload records are sorted newest first and cut to status_upload_limit, and
 * each install lists the account folder of each of its files and whether its AddOns directory was
 * created this run.
 */
#include "sync/snapshot.h"

#include <algorithm>

#include "fs/paths.h"
#include "text/utf8.h"

namespace qv::core {
namespace {

// The account folder is the directory two levels above the file: <account>/SavedVariables/file.
// A path too short for that gives an empty name.
std::string account_of(const std::filesystem::path& file) {
    // Example: a/b/Acct/SavedVariables/x.lua gives Acct.
    return to_lossy_utf8(file.parent_path().parent_path().filename().native());
}

bool installed_this_run(const SyncEngine& engine, const GameInstall& install) {
    const auto addons = install.path / "Interface" / "AddOns";
    return std::ranges::any_of(engine.installed_dirs, [&](const std::filesystem::path& dir) {
        return paths_equal(dir.native(), addons.native());
    });
}

}  // namespace

Status status_snapshot(const SyncEngine& engine) {
    const State& state = engine.state;
    Status status;

    status.uploads.reserve(state.uploads.size());
    for (const auto& [id, record] : state.uploads) {
        status.uploads.push_back(
            StatusUpload{id, record.market, record.time, record.auctions, record.status, record.at, record.note});
    }
    // Newest scan first; equal times keep their ascending scan-id order.
    std::ranges::stable_sort(status.uploads, std::ranges::greater{}, &StatusUpload::time);
    // Sorting before the cut keeps the newest scans rather than the lowest scan ids.
    if (status.uploads.size() > status_upload_limit) status.uploads.resize(status_upload_limit);

    status.share = state.settings.share;
    status.auto_update = state.settings.auto_update;
    status.paths = state.settings.paths;

    for (const auto& install : engine.installs) {
        // Matched with paths_equal, so a differently spelled path to the same AddOns directory
        // still counts as installed this run.
        StatusInstall entry{install.path.string(), install.name, install.addon, {}, installed_this_run(engine, install)};
        for (const auto& file : install.files) entry.accounts.push_back(account_of(file));
        status.installs.push_back(std::move(entry));
    }

    for (const auto& [key, cache] : state.markets) {
        status.markets.push_back(StatusMarket{key, cache.prices.generated, cache.prices.rows.size()});
    }

    status.last_download = state.last_download;
    // The deque is already newest first, so the order is kept as it is.
    for (const auto& entry : engine.activity) status.activity.push_back(StatusActivity{entry.at, entry.text});
    status.error = engine.last_error;
    status.account = state.account;
    status.signed_in = state.session.has_value();
    if (engine.pending_sign_in) status.signing_in = SignInPrompt{engine.pending_sign_in->code, engine.pending_sign_in->url};
    status.staging = false;
    status.dev_tools = false;
    return status;
}

}  // namespace qv::core
