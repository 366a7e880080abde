#pragma once
// The App handle over GTK and WebKit, and the application that runs it.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "config/config.h"
#include "shell/app.h"
#include "shell/autostart.h"
#include "shell/builder_parts.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/task_pool.h"
#include "shell/web_window.h"

namespace qv::app::shell {

class ShellApp final : public App, public Application {
public:
    // Main thread; `application` is made by the Builder and owned from here on.
    ShellApp(config::Config configuration, Builder::Parts parts, GtkApplication* application);
    ~ShellApp() override;

    [[noreturn]] void run() override;

    std::string version() const override;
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

private:
    static void on_startup(GApplication* application, gpointer self);
    static int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer self);
    static void release_bus_name(void* self);
    void create_windows();
    BridgeHooks bridge_hooks(const std::string& label);

    // Runs `work` on the main thread and waits for its result; at once on the main thread.
    template <typename F>
    auto on_main(F work) -> decltype(work());

    config::Config configuration;
    Builder::Parts parts;
    GtkApplication* application;
    MainThread main_thread;
    TaskPool pool;
    std::optional<Autostart> autostart;
    WebKitWebContext* web_context = nullptr;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
    std::atomic<bool> windows_ready{false};
    std::mutex trays_mutex;
    std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays;
};

}  // namespace qv::app::shell
