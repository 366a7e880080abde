/*
 * An App for the tray's tests in which every member gives a fixed answer. Windows and trays come
 * back null, emit gives false, and create_menu and build_tray_icon give an error. Opening a URL
 * and the autostart calls succeed without doing anything. spawn runs its task at once on the
 * calling thread, so whatever a handler spawns has finished before spawn returns. exit and restart
 * abort the process, so any handler that calls them ends the whole test run instead of returning.
 */
#pragma once
// An application handle for the tray's tests: the tray only hands it to the handlers, so nothing
// here is ever asked for.

#include <cstdlib>

#include "shell/app.h"

namespace qv::app::tray::test {

class FakeApp final : public App {
public:
    std::string version() const override { return "0.0.0-test"; }
    Window* window(std::string_view) override { return nullptr; }
    bool emit(std::string_view, std::string) override { return false; }
    std::expected<std::shared_ptr<Menu>, std::string> create_menu(std::vector<MenuItem>) override {
        return std::unexpected(std::string("not in the tray's tests"));
    }
    std::expected<void, std::string> build_tray_icon(TrayIconOptions) override {
        return std::unexpected(std::string("not in the tray's tests"));
    }
    TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
    std::expected<void, std::string> open_url(const std::string&) override { return {}; }
    std::expected<bool, std::string> autostart_enabled() override { return false; }
    std::expected<void, std::string> set_autostart(bool) override { return {}; }
    std::expected<void, std::string> spawn(std::function<void()> task) override {
        task();
        return {};
    }
    [[noreturn]] void exit(int) override { std::abort(); }
    [[noreturn]] void restart() override { std::abort(); }
};

}  // namespace qv::app::tray::test
