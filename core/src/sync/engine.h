#pragma once
// The one object of the sync core: everything the worker thread works on. It has no lock inside;
// the worker thread alone owns it once it is built.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "clock.h"
#include "net/api_client.h"
#include "discovery/game_install.h"
#include "savedvars/scan_record.h"
#include "secrets/credential_store.h"
#include "signin/sign_in_types.h"
#include "state/state.h"
#include "sync/written.h"

namespace qv::core {

struct ActivityEntry {
    std::string text;
    std::int64_t at = 0;

    friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

// What a saved-variables file looked like when it was last read successfully.
struct SeenFile {
    std::int64_t modified_secs = 0;
    std::uint32_t modified_nanos = 0;
    std::uint64_t size = 0;

    friend bool operator==(const SeenFile&, const SeenFile&) = default;
};

struct ApiToken {
    std::string token;
    std::int64_t fetched_at = 0;
};

inline constexpr std::size_t activity_limit = 50;

// The durations of the pass and its stages, in seconds of the engine's clock. The defaults are
// the real values; tests shorten them.
struct PassSettings {
    // Prices are due once the last download is more than this old.
    std::int64_t price_interval = 599;
    // A failed price download is tried again after this long, not before.
    std::int64_t price_retry = 60;
    // A scan older than this when its upload is due is refused instead of sent.
    std::int64_t max_scan_age = 86'400;
    // A record whose scan is older than this is dropped (30 days less a second).
    std::int64_t prune_age = 2'591'999;
};

struct SyncEngine {
    State state;
    std::filesystem::path data_dir;
    // Where the site session is kept when not in state.json: the desktop keyring in the program,
    // an in-memory store in tests. Not owned.
    CredentialStore* credentials = nullptr;
    // The one client of the site, ingest and prices services. The built-in endpoints until the
    // engine is built from the settings.
    ApiClient api = create_api_client(std::nullopt, std::nullopt, std::nullopt);
    std::optional<PendingSignIn> pending_sign_in;
    std::vector<GameInstall> installs;  // found by the latest pass
    // Every "Interface/AddOns" directory in which the data addon's folder was newly created while
    // the program runs; only appended to.
    std::vector<std::filesystem::path> installed_dirs;
    // The data-addon folders (by path key) already cleared of temporary files that an earlier run
    // left when it was killed mid-write; each is cleared once, before our first write there.
    std::unordered_set<std::string> swept_addon_folders;
    std::deque<ActivityEntry> activity;  // newest first, at most activity_limit
    std::optional<std::string> last_error;
    std::optional<ApiToken> api_token;
    std::unordered_map<std::string, SeenFile> seen_files;
    std::unordered_map<std::string, ScanRecord> pending_scans;
    // The held scans whose data was freed as too old to send. A clock set back (a wrong date put
    // right, a virtual machine resumed) can make one sendable again; it is then read again from
    // its file, never decoded from the nothing that is left.
    std::unordered_set<std::string> freed_scans;
    std::int64_t next_price_attempt = 0;
    // The wall clock as the pass reads it between its stages (the time a file was read, a record
    // refused). Tests set it to step time.
    std::function<std::int64_t()> clock = unix_now;
    PassSettings timing;
    // What the last save and the last complete data-addon write wrote; none until they succeed.
    std::optional<SavedState> last_save;
    std::optional<WrittenDataAddons> last_data_addons;
};

// A plain event: info log and the front of the activity log, which keeps its newest 50 entries.
void log_activity(SyncEngine& engine, std::int64_t now, std::string text);

// A problem the user should see: warn log, the activity log, and the last error.
void report_problem(SyncEngine& engine, std::int64_t now, std::string text);

// Appends the folder unless an equal path (component-wise) is listed already.
void add_user_path(SyncEngine& engine, std::string_view path);

// Removes every listed path equal to this one (component-wise), keeping the others' order.
void remove_user_path(SyncEngine& engine, std::string_view path);

// Sharing off turns every pending upload record into a skipped one; sharing on changes no record.
void set_sharing(SyncEngine& engine, bool on);

void set_auto_update(SyncEngine& engine, bool on);

}  // namespace qv::core
