#pragma once
// The self-updater as the rest of the program sees it: the update state `Updates` that the shell
// registers, the background schedule of the thread "updates", the check (manifest, download with
// progress events, signature check) and the install with its restart. Log records carry the
// target "quorvantile_app_lib::updates".
//
// Which thread calls what:
//   start_update_thread   the main thread, during setup, once, after Shared is registered
//   run_update_schedule   the body of the thread "updates" (tests call it directly)
//   ready_update_info     any thread (the command update_ready on the main thread, a check)
//   check_and_download    the thread "updates" or a task of App::spawn (the command check_update);
//                         it blocks its thread until the outcome is known
//   install_ready_update  the main thread (the command install_update, the tray item "update")
//
// How the program joins it:
//   before setup   app.manage(std::make_shared<Updates>(UpdaterSettings{endpoint, public key,
//                  signed-version flag and version from app/config}))
//   setup          start_update_thread(app, [menu](App& a, const UpdateInfo& info) {
//                      add_update_menu_item(menu, a, info); },
//                  {.auto_update = a reader of Shared's last Status under "status lock"})
//   update_ready   ready_update_info(updates), written by serialize_update_info or "null"
//   check_update   app.spawn: check_and_download(app), then resolve (info or "null") or reject
//   install_update reject with install_ready_update(app); on success it never returns

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "shell/app.h"

namespace qv::app {

// What the page is told about a release: the payload of the event "update" and the answer of
// update_ready and check_update.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> notes;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// The payload of the event "update-progress", one per received chunk.
struct UpdateProgress {
    std::string version;
    std::uint64_t downloaded = 0;        // bytes so far, the chunk just received included
    std::optional<std::uint64_t> total;  // the announced Content-Length, when valid

    friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

// One release as the manifest describes it for this platform.
struct Release {
    std::string version;                // a valid semantic version, no control characters
    std::optional<std::string> notes;
    std::string url;                    // the package, https
    std::string signature;              // the minisign signature file's text
};

// A downloaded release whose signature verified, waiting to be installed.
struct ReadyUpdate {
    Release release;
    std::string bytes;  // the whole package
};

// Called after each completed download with the release's UpdateInfo, on the thread of the
// check. The program stores one: the tray's `add_update_menu_item` with the tray menu captured.
using UpdateReadyHook = std::function<void(App&, const UpdateInfo&)>;

// Where the installed program is and how it is started again. The defaults are the real ones;
// tests replace them.
struct InstallSettings {
    // The file to replace. None: this program's own file (shell/own_executable.h).
    std::optional<std::filesystem::path> target;
    // Replaces the process image with the new file and the same arguments. Returns only on
    // failure, with the reason. The default is execv with the arguments of /proc/self/cmdline.
    std::function<std::string(const std::filesystem::path& program)> exec;
};

// The updater's configuration: the fixed settings of the program (the endpoint, the public key,
// the signed-version requirement and the running version come from app/config) and the limits.
struct UpdaterSettings {
    std::string endpoint;                 // the release manifest, "https://…/app/latest.json"
    std::string public_key;               // Base64 (152 characters) of the minisign key file
    bool require_signed_version = true;   // the trusted comment must name the version
    std::string current_version;          // the running program's version
    // The package is held in memory; past this the download stops.
    std::uint64_t package_limit = 256ull * 1024 * 1024;
    std::size_t manifest_limit = 1024 * 1024;
    std::chrono::milliseconds request_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    // Trust roots for tests that run their own TLS server; none means the system's roots.
    std::optional<std::filesystem::path> ca_file;
    InstallSettings install;
};

// The one update state of the process, registered with App::manage before setup.
struct Updates {
    Updates() = default;
    explicit Updates(UpdaterSettings config) : settings(std::move(config)) {}

    UpdaterSettings settings;  // read-only after registration

    std::mutex ready_mutex;  // "update lock"
    std::optional<ReadyUpdate> ready;

    // Lets one check or download run at a time, whoever starts it; guards no data.
    std::binary_semaphore check_lock{1};

    std::mutex on_ready_mutex;  // "update lock"
    std::optional<UpdateReadyHook> on_ready;
};

// The schedule of the thread "updates". Every duration, the clock and the sleep are here so that
// tests step through it without waiting.
struct ScheduleSettings {
    // The auto_update of the last published Status; none before the first one. The program's
    // reader locks Shared's "status lock" only for the read.
    std::function<std::optional<bool>()> auto_update;
    std::chrono::steady_clock::duration tick = std::chrono::seconds(60);
    std::chrono::steady_clock::duration after_nothing = std::chrono::hours(6);
    std::chrono::steady_clock::duration after_failure = std::chrono::minutes(30);
    // The monotonic clock and the sleep between ticks. A sleep that answers false ends the
    // schedule (tests stop one that would run forever); none: this thread sleeps for real.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<bool(std::chrono::steady_clock::duration)> sleep;
};

// Stores the hook in Updates and starts the detached thread "updates" running the schedule. The
// hook is a parameter, not built here, because the tray item belongs to the program's lib:
// setup passes a lambda calling add_update_menu_item with the tray menu. Never fails towards
// the caller: a thread that cannot start is logged and the program runs without background
// checks (checks on request still work).
void start_update_thread(App& app, UpdateReadyHook hook, ScheduleSettings schedule);

// The body of the thread "updates": returns at the first check that yields a ready release.
void run_update_schedule(App& app, const ScheduleSettings& schedule);

// The ready release's UpdateInfo, or none; the slot is left as it was.
std::optional<UpdateInfo> ready_update_info(Updates& updates);

// No newer release (an empty optional), a ready release, or the error text "Couldn't check for
// updates: …". One at a time across all callers; a caller that waits behind a successful
// download gets that release without a second download.
using CheckOutcome = std::expected<std::optional<UpdateInfo>, std::string>;
CheckOutcome check_and_download(App& app);

// Installs the ready release over the running program and restarts into it: on success it does
// not return. Otherwise the error text ("No update is ready", or the install's own text).
std::string install_ready_update(App& app);

// Compact JSON: {"version":…,"notes":… or null} and {"version":…,"downloaded":…,"total":… or null}.
std::string serialize_update_info(const UpdateInfo& info);
std::string serialize_update_progress(const UpdateProgress& progress);

}  // namespace qv::app
