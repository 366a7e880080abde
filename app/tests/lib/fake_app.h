#pragma once
// An App without a display: it records what the program asks of the shell, in one journal, so
// tests can check both what happened and in which order. The answers of the opener and the
// autostart facility are set by the test.

#include <condition_variable>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/shared.h"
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

class FakeApp : public App {
public:
    FakeApp();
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
    // (event, payload) in the order emitted.
    std::vector<std::pair<std::string, std::string>> events() const;

    std::unique_ptr<FakeWindow> main_window;  // null: there is no window "main"
    std::optional<TrayIconOptions> tray_spec;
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
    mutable std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<std::string> urls;
    std::vector<std::pair<std::string, std::string>> emitted;
    std::vector<std::thread> tasks;
};

// Registers Shared with a fresh channel on `app`; the test keeps the receiving end and plays the
// worker. Dropping `receiver` is a worker that has ended.
struct TestWorker {
    explicit TestWorker(App& app);
    std::shared_ptr<Shared> shared;
    std::optional<core::Receiver<core::SyncCommand>> receiver;
};

}  // namespace qv::app::test
