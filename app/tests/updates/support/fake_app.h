#pragma once
// An App without a display: it records the events the updater emits and runs tasks on plain
// threads. Nothing here is the updater's own logic.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace qv::test {

struct Event {
    std::string name;
    std::string payload;
};

class FakeApp : public app::App {
public:
    ~FakeApp() override;

    std::string version() const override { return "0.2.0-beta.1"; }
    app::Window* window(std::string_view) override { return nullptr; }
    bool emit(std::string_view event, std::string payload_json) override;
    std::expected<std::shared_ptr<app::Menu>, std::string> create_menu(std::vector<app::MenuItem>) override {
        return std::unexpected("no menus here");
    }
    std::expected<void, std::string> build_tray_icon(app::TrayIconOptions) override { return std::unexpected("no tray here"); }
    app::TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
    std::expected<void, std::string> open_url(const std::string&) override { return std::unexpected("no browser here"); }
    std::expected<bool, std::string> autostart_enabled() override { return false; }
    std::expected<void, std::string> set_autostart(bool) override { return {}; }
    std::expected<void, std::string> spawn(std::function<void()> task) override;
    [[noreturn]] void exit(int code) override;
    [[noreturn]] void restart() override;

    std::vector<Event> events() const;
    std::vector<Event> events_named(std::string_view name) const;
    // Waits (up to a generous bound, so a broken test fails instead of hanging) until `count`
    // events of that name have been emitted.
    bool wait_for_events(std::string_view name, std::size_t count) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> recorded;
    std::vector<std::thread> tasks;
};

}  // namespace qv::test
