/*
 * Dispatches the page's commands through a fixed name table to handlers that each answer their
 * Invocation's reply, resolving with JSON text or rejecting with an error text. Most commands post
 * a core::SyncCommand through Shared and resolve "null" at once. The "status" command copies the
 * last published Status under its mutex. The update commands work through the registered Updates
 * state, and check_update answers later from a spawned task.
 */
#include "lib/commands.h"

#include <array>
#include <utility>

#include "lib/shared.h"
#include "lib/status_json.h"
#include "updates/updates.h"

namespace qv::app {

namespace {

using Command = void (*)(App&, Invocation&, const CommandSettings&);

// The registered Shared, or the shell's missing-state rejection.
Shared* shared_or_reject(App& app, Invocation& invocation) {
    Shared* shared = app.try_state<Shared>();
    // try_state gives null when Shared was never registered; the rejection is sent here, so
    // callers only need to return.
    if (!shared) invocation.reply->reject(missing_state_text(invocation.command, "shared"));
    return shared;
}

void post_and_answer(App& app, Invocation& invocation, core::SyncCommand command) {
    Shared* shared = shared_or_reject(app, invocation);
    if (!shared) return;
    post_command(*shared, std::move(command));
    // "null" means the command was queued, not carried out; results reach the page through later
    // Status publications.
    invocation.reply->resolve("null");
}

// A posting command that reads one JSON argument first, then Shared.
template <auto read, typename Make>
void post_with_arg(App& app, Invocation& invocation, std::string_view key, Make make) {
    // `read` is called as read(invocation, key) and returns an expected. The argument is checked
    // before Shared is looked up, so a bad argument is rejected even without Shared.
    auto value = read(invocation, key);
    if (!value) return invocation.reply->reject(std::move(value.error()));
    post_and_answer(app, invocation, make(std::move(*value)));
}

void status(App& app, Invocation& invocation, const CommandSettings&) {
    Shared* shared = shared_or_reject(app, invocation);
    if (!shared) return;
    std::optional<core::Status> copy;
    {
        const auto lock = lock_or_die(shared->status_mutex, status_lock_text);
        copy = shared->status;
    }
    // Written outside the lock, so the worker's next publication never waits for it.
    if (!copy) return invocation.reply->resolve("null");
    // Serializing can fail, for example on a path that is not UTF-8; the page then receives the
    // writer's error instead of a status.
    auto written = serialize_status(*copy);
    if (!written) return invocation.reply->reject(std::move(written.error()));
    invocation.reply->resolve(std::move(*written));
}

void sign_in_command(App& app, Invocation& invocation, const CommandSettings& settings) {
    sign_in(app, invocation.reply, settings.sign_in);
}

void sync_now(App& app, Invocation& invocation, const CommandSettings&) {
    post_and_answer(app, invocation, core::command::SyncNow{});
}

void sign_out(App& app, Invocation& invocation, const CommandSettings&) {
    post_and_answer(app, invocation, core::command::SignOut{});
}

void add_path(App& app, Invocation& invocation, const CommandSettings&) {
    post_with_arg<string_arg>(app, invocation, "path",
                              [](std::string path) { return core::command::AddPath{std::move(path)}; });
}

void remove_path(App& app, Invocation& invocation, const CommandSettings&) {
    post_with_arg<string_arg>(app, invocation, "path",
                              [](std::string path) { return core::command::RemovePath{std::move(path)}; });
}

void set_share(App& app, Invocation& invocation, const CommandSettings&) {
    post_with_arg<bool_arg>(app, invocation, "share", [](bool share) { return core::command::SetShare{share}; });
}

void set_staging(App& app, Invocation& invocation, const CommandSettings&) {
    post_with_arg<bool_arg>(app, invocation, "staging",
                            [](bool staging) { return core::command::SetStaging{staging}; });
}

void set_auto_update(App& app, Invocation& invocation, const CommandSettings&) {
    post_with_arg<bool_arg>(app, invocation, "autoUpdate",
                            [](bool auto_update) { return core::command::SetAutoUpdate{auto_update}; });
}

void autostart(App& app, Invocation& invocation, const CommandSettings&) {
    // A query that fails reads as off: the page only needs the switch's position.
    const bool enabled = app.autostart_enabled().value_or(false);
    invocation.reply->resolve(enabled ? "true" : "false");
}

void set_autostart(App& app, Invocation& invocation, const CommandSettings&) {
    const auto enabled = bool_arg(invocation, "enabled");
    if (!enabled) return invocation.reply->reject(enabled.error());
    if (auto switched = app.set_autostart(*enabled); !switched) return invocation.reply->reject(switched.error());
    invocation.reply->resolve("null");
}

void update_ready(App& app, Invocation& invocation, const CommandSettings&) {
    Updates* updates = app.try_state<Updates>();
    if (!updates) return invocation.reply->reject(missing_state_text(invocation.command, "updates"));
    const auto info = ready_update_info(*updates);
    // "null" when no downloaded update is ready; otherwise the serialized update info.
    invocation.reply->resolve(info ? serialize_update_info(*info) : "null");
}

void check_update(App& app, Invocation& invocation, const CommandSettings&) {
    // A check may wait for another one and then download a whole package: it gets a task.
    auto started = app.spawn([&app, reply = invocation.reply] {
        const CheckOutcome outcome = check_and_download(app);
        if (!outcome) return reply->reject(outcome.error());
        // A successful check may find nothing newer, which resolves as "null".
        reply->resolve(*outcome ? serialize_update_info(**outcome) : "null");
    });
    // If the task could not be spawned it will never answer, so the spawn error is sent here.
    if (!started) invocation.reply->reject(started.error());
}

void install_update(App& app, Invocation& invocation, const CommandSettings&) {
    // Returns only when the install or the restart failed.
    invocation.reply->reject(install_ready_update(app));
}

// Searched linearly and the first match wins, so each name must appear once; the size 14 must
// match the number of entries.
constexpr std::array<std::pair<std::string_view, Command>, 14> commands{{
    {"status", status},
    {"sign_in", sign_in_command},
    {"sync_now", sync_now},
    {"sign_out", sign_out},
    {"add_path", add_path},
    {"remove_path", remove_path},
    {"set_share", set_share},
    {"set_staging", set_staging},
    {"set_auto_update", set_auto_update},
    {"autostart", autostart},
    {"set_autostart", set_autostart},
    {"update_ready", update_ready},
    {"check_update", check_update},
    {"install_update", install_update},
}};

}  // namespace

bool invoke_handler(App& app, Invocation& invocation, const CommandSettings& settings) {
    for (const auto& [name, command] : commands) {
        if (name == invocation.command) {
            command(app, invocation, settings);
            return true;
        }
    }
    // The invocation is left unanswered, so the shell can send its not-found answer.
    return false;
}

}  // namespace qv::app
