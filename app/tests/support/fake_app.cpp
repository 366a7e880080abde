/*
 * Implements the fake shell that tests hand to the program's code. Window, tray, exit and
 * autostart requests are appended through FakeApp::note to one journal, guarded by the same mutex
 * as the emitted events, opened URLs and spawned threads. wait_for_events sleeps on a condition
 * variable that emit signals. Failures come either from fields the test sets (fail flags, optional
 * errors, preset results) or, with the shell option off, from fixed refusals. RecordingReply keeps
 * the answer a command gives and lets a test block until it arrives.
 */
#include "support/fake_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qv::app::test {

// Waits at most 30 seconds and checks the predicate under the lock, so a spurious wakeup or an
// answer given before the wait is handled. On timeout it returns a rejection reading "<no answer>"
// instead of touching an empty optional.
RecordingReply::Answer RecordingReply::wait() {
    std::unique_lock lock(mutex);
    // A generous bound so a broken command fails the test instead of hanging it.
    if (!ready.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }))
        return {false, "<no answer>"};
    return *answer;
}

bool RecordingReply::answered() const {
    std::lock_guard lock(mutex);
    return answer.has_value();
}

void RecordingReply::give(Answer given) {
    {
        std::lock_guard lock(mutex);
        // A second answer is a fault of the command; keep the first and make it visible.
        if (++answers > 1) given = {false, "<answered twice>"};
        answer = std::move(given);
    }
    // Notifies after the lock is released, so a woken waiter does not block at once on the mutex
    // still held here.
    ready.notify_all();
}

// The entry, e.g. "main.show", is journalled before the fail flag is checked, so a failed request
// still appears in the journal.
std::expected<void, std::string> FakeWindow::record(const std::string& what) {
    app.note(name + "." + what);
    if (fail) return std::unexpected(std::string("window gone"));
    return {};
}

std::expected<void, std::string> FakeWindow::show() { return record("show"); }
std::expected<void, std::string> FakeWindow::hide() { return record("hide"); }
std::expected<void, std::string> FakeWindow::unminimize() { return record("unminimize"); }
std::expected<void, std::string> FakeWindow::set_focus() { return record("focus"); }

std::expected<void, std::string> FakeMenu::insert(MenuItem item, std::size_t position) {
    std::lock_guard lock(mutex);
    // The position may equal the size, which appends: on a 3-item menu, 3 is accepted and 4 is
    // refused.
    if (position > entries.size()) return std::unexpected(std::string("position out of range"));
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    return {};
}

std::vector<MenuItem> FakeMenu::items() const {
    std::lock_guard lock(mutex);
    return entries;
}

std::expected<void, std::string> FakeTrayIcon::set_tooltip(std::string text) {
    app.note("tooltip:" + text);
    if (fail) return std::unexpected(std::string("tray gone"));
    return {};
}

// Reads chosen.shell rather than options because main_window is declared before options and is
// therefore initialised first.
FakeApp::FakeApp(FakeAppOptions chosen)
    : main_window(chosen.shell ? std::make_unique<FakeWindow>(*this, "main") : nullptr), options(chosen) {}

FakeApp::~FakeApp() {
    // Blocks until every spawned task has finished, so a task that never returns hangs the test
    // here.
    for (auto& task : tasks) task.join();
}

Window* FakeApp::window(std::string_view label) {
    // Only the label of the main window matches. Without a shell every label gives null.
    return main_window && label == main_window->label() ? main_window.get() : nullptr;
}

// The order is journal entry, then hook, then stored event. A hook therefore sees "emit:<name>" in
// journal() but not yet the event in events(). The result is emit_result whatever happened.
bool FakeApp::emit(std::string_view event, std::string payload_json) {
    note("emit:" + std::string(event));
    if (on_emit) on_emit();
    {
        std::lock_guard lock(mutex);
        emitted.push_back({std::string(event), std::move(payload_json)});
    }
    emitted_changed.notify_all();
    return emit_result;
}

std::expected<std::shared_ptr<Menu>, std::string> FakeApp::create_menu(std::vector<MenuItem> items) {
    if (!options.shell) return std::unexpected(std::string("no menus here"));
    if (create_menu_error) return std::unexpected(*create_menu_error);
    return std::make_shared<FakeMenu>(std::move(items));
}

std::expected<void, std::string> FakeApp::build_tray_icon(TrayIconOptions icon) {
    // The options are kept before any refusal, so a test can inspect what was asked for even when
    // the build fails.
    tray_icon_options = std::move(icon);
    if (!options.shell) return std::unexpected(std::string("no tray here"));
    if (tray_build_error) return std::unexpected(*tray_build_error);
    add_tray_icon();
    return {};
}

// Only the id "main" matches, and only once add_tray_icon has run.
TrayIcon* FakeApp::tray_by_id(std::string_view id) { return tray && id == "main" ? tray.get() : nullptr; }

std::expected<void, std::string> FakeApp::open_url(const std::string& url) {
    {
        std::lock_guard lock(mutex);
        // The URL is recorded before the shell check, so opened() also lists refused attempts.
        urls.push_back(url);
    }
    if (!options.shell) return std::unexpected(std::string("no browser here"));
    return open_result;
}

std::expected<bool, std::string> FakeApp::autostart_enabled() { return autostart_query; }

std::expected<void, std::string> FakeApp::set_autostart(bool enabled) {
    note(enabled ? "autostart:on" : "autostart:off");
    return autostart_switch;
}

std::expected<void, std::string> FakeApp::spawn(std::function<void()> task) {
    // Checked before any thread exists, so a refused spawn starts nothing. Otherwise the task
    // begins running as soon as the thread is constructed.
    if (spawn_error) return std::unexpected(*spawn_error);
    std::lock_guard lock(mutex);
    tasks.emplace_back(std::move(task));
    return {};
}

void FakeApp::exit(int code) {
    note("exit:" + std::to_string(code));
    // std::_Exit ends the process without destructors or atexit handlers, so spawned tasks are not
    // joined. The journal entry above is the only trace left.
    if (!options.exit_throws) std::_Exit(code);
    throw ExitCalled{code};
}

void FakeApp::restart() {
    note("restart");
    if (!options.exit_throws) {
        // Only the real shell can start the program again; code that restarts on its own
        // (the updater, through exec) must never get here.
        std::fputs("App::restart was called on a fake that cannot restart\n", stderr);
        std::abort();
    }
    // A restart is reported as exit code -1.
    throw ExitCalled{-1};
}

FakeTrayIcon& FakeApp::add_tray_icon() {
    // Replaces any earlier icon, so a reference returned by a previous call no longer refers to a
    // live object.
    tray = std::make_unique<FakeTrayIcon>(*this);
    return *tray;
}

void FakeApp::note(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
}

std::vector<std::string> FakeApp::journal() const {
    std::lock_guard lock(mutex);
    return entries;
}

std::vector<std::string> FakeApp::opened() const {
    std::lock_guard lock(mutex);
    return urls;
}

std::vector<Event> FakeApp::events() const {
    std::lock_guard lock(mutex);
    return emitted;
}

std::vector<Event> FakeApp::events_named(std::string_view name) const {
    std::vector<Event> out;
    // Filters a copy taken under the lock, so emits that run meanwhile do not disturb the loop.
    for (auto& e : events())
        if (e.name == name) out.push_back(e);
    return out;
}

bool FakeApp::wait_for_events(std::string_view name, std::size_t count) const {
    std::unique_lock lock(mutex);
    return emitted_changed.wait_for(lock, std::chrono::seconds(30), [&] {
        std::size_t n = 0;
        // Counts matching events under the lock each time the predicate runs. The result is false
        // if 30 seconds pass first.
        for (auto& e : emitted) n += e.name == name;
        return n >= count;
    });
}

}  // namespace qv::app::test
