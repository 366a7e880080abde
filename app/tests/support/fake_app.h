#pragma once
// An App without a display, for every test of the program's code: it records what is asked of the
// shell in one journal, so tests can check both what happened and in which order, keeps the
// emitted events for tests that wait for them, and runs tasks on plain threads. The answers of the
// opener and the autostart facility are set by the test. Code that must never reach the shell's
// window, menus, tray icon or browser (the updater, the tray itself) gets a fake without them.

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace qv::app::test {

// What App::exit throws in tests, so the caller's code after it is seen not to run.
struct ExitCalled {
    int code;
};

// The answer of one command, given once.
class RecordingReply : public Reply {
public:
    struct Answer {
        bool resolved = false;
        std::string text;  // the JSON when resolved, the rejection otherwise
    };
    void resolve(std::string json) override { give({true, std::move(json)}); }
    void reject(std::string text) override { give({false, std::move(text)}); }
    // Waits for the answer of a command answered on a task.
    Answer wait();
    bool answered() const;

private:
    void give(Answer answer);
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::optional<Answer> answer;
    int answers = 0;
};

class FakeApp;

class FakeWindow : public Window {
public:
    FakeWindow(FakeApp& owner_app, std::string label) : app(owner_app), name(std::move(label)) {}
    std::string label() const override { return name; }
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> hide() override;
    std::expected<void, std::string> unminimize() override;
    std::expected<void, std::string> set_focus() override;

    bool fail = false;  // every request fails

private:
    std::expected<void, std::string> record(const std::string& what);
    FakeApp& app;
    std::string name;
};

class FakeMenu : public Menu {
public:
    explicit FakeMenu(std::vector<MenuItem> initial) : entries(std::move(initial)) {}
    std::expected<void, std::string> insert(MenuItem item, std::size_t position) override;
    std::vector<MenuItem> items() const override;

private:
    mutable std::mutex mutex;
    std::vector<MenuItem> entries;
};

class FakeTrayIcon : public TrayIcon {
public:
    explicit FakeTrayIcon(FakeApp& owner_app) : app(owner_app) {}
    std::expected<void, std::string> set_tooltip(std::string text) override;
    bool fail = false;

private:
    FakeApp& app;
};

struct Event {
    std::string name;
    std::string payload;  // JSON text
};

struct FakeAppOptions {
    // A window "main", menus, a tray icon and a browser of the fake's own, each noted in the
    // journal. Off: no window, and menus, tray icons and the browser are refused.
    bool shell = true;
    // exit() and restart() throw ExitCalled, so a test sees that the code after them does not run.
    // Off: exit() ends the process with its code and restart() aborts, for a fake that is the whole
    // program (the update probe) or lives under a C main loop no exception may cross.
    bool exit_throws = true;
};

// For code that must never reach the shell's facilities nor end the process.
inline constexpr FakeAppOptions without_shell{.shell = false, .exit_throws = false};

class FakeApp : public App {
public:
    explicit FakeApp(FakeAppOptions chosen = {});
    ~FakeApp() override;  // joins the tasks

    std::string version() const override { return "0.2.0-beta.1"; }
    Window* window(std::string_view label) override;
    bool emit(std::string_view event, std::string payload_json) override;
    std::expected<std::shared_ptr<Menu>, std::string> create_menu(std::vector<MenuItem> items) override;
    std::expected<void, std::string> build_tray_icon(TrayIconOptions options) override;
    TrayIcon* tray_by_id(std::string_view id) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<bool, std::string> autostart_enabled() override;
    std::expected<void, std::string> set_autostart(bool enabled) override;
    std::expected<void, std::string> spawn(std::function<void()> task) override;
    [[noreturn]] void exit(int code) override;
    [[noreturn]] void restart() override;

    // Adds the tray icon "main" without going through setup.
    FakeTrayIcon& add_tray_icon();

    void note(std::string entry);
    std::vector<std::string> journal() const;
    std::vector<std::string> opened() const;
    // In the order emitted.
    std::vector<Event> events() const;
    std::vector<Event> events_named(std::string_view name) const;
    // Waits (up to a generous bound, so a broken test fails instead of hanging) until `count`
    // events of that name have been emitted.
    bool wait_for_events(std::string_view name, std::size_t count) const;

    std::unique_ptr<FakeWindow> main_window;  // null: there is no window "main"
    std::optional<TrayIconOptions> tray_icon_options;
    std::unique_ptr<FakeTrayIcon> tray;
    std::expected<void, std::string> open_result{};
    std::expected<bool, std::string> autostart_query{false};
    std::expected<void, std::string> autostart_switch{};
    bool emit_result = true;
    std::optional<std::string> create_menu_error;
    std::optional<std::string> tray_build_error;  // the options are still recorded
    std::optional<std::string> spawn_error;       // no task can be started: spawn fails with it
    // Called inside emit, before it returns: lets a test look at the world at that moment.
    std::function<void()> on_emit;

private:
    const FakeAppOptions options;
    mutable std::mutex mutex;
    mutable std::condition_variable emitted_changed;
    std::vector<std::string> entries;
    std::vector<std::string> urls;
    std::vector<Event> emitted;
    std::vector<std::thread> tasks;
};

}  // namespace qv::app::test
