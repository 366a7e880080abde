/*
 * Small edits that the commands make to the engine: the activity log and last error, the user's
 * folder list, and the sharing and auto-update switches.
 */
#include "sync/engine.h"

#include <algorithm>

#include <qv/log.h>
#include "fs/paths.h"

namespace qv::core {

// New entries go to the front and the loop trims from the back, so the oldest drop off once more
// than activity_limit are held.
void log_activity(SyncEngine& engine, std::int64_t now, std::string text) {
    log::sync().info("{}", text);
    engine.activity.push_front(ActivityEntry{std::move(text), now});
    while (engine.activity.size() > activity_limit) engine.activity.pop_back();
}

void report_problem(SyncEngine& engine, std::int64_t now, std::string text) {
    log::sync().warn("{}", text);
    // Logged before the move on the next line, which leaves the text empty.
    log_activity(engine, now, text);
    engine.last_error = std::move(text);
}

void add_user_path(SyncEngine& engine, std::string_view path) {
    auto& paths = engine.state.settings.paths;
    // Uses paths_equal, so an equal path spelled differently adds nothing and the spelling already
    // listed stays.
    const bool listed = std::ranges::any_of(paths, [&](const std::string& p) { return paths_equal(p, path); });
    if (!listed) paths.emplace_back(path);
}

void remove_user_path(SyncEngine& engine, std::string_view path) {
    std::erase_if(engine.state.settings.paths, [&](const std::string& p) { return paths_equal(p, path); });
}

void set_sharing(SyncEngine& engine, bool on) {
    engine.state.settings.share = on;
    if (on) return;
    // Only Pending records change; sent, refused or skipped records keep their status.
    for (auto& [id, record] : engine.state.uploads) {
        if (record.status == UploadStatus::Pending) record.status = UploadStatus::Skipped;
    }
}

void set_auto_update(SyncEngine& engine, bool on) { engine.state.settings.auto_update = on; }

}  // namespace qv::core
