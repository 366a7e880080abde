#include "lib/handlers.h"

#include <fmt/format.h>

#include "lib/shared.h"
#include "updates/updates.h"

namespace qv::app {

std::vector<MenuItem> tray_menu_items() {
    return {
        {"open", "Open Quorvantile", true, std::nullopt},
        {"sync", "Sync now", true, std::nullopt},
        {"quit", "Quit", true, std::nullopt},
    };
}

void on_tray_menu_event(App& app, const std::string& item_id) {
    if (item_id == "update") {
        // Returns only on failure; the item stays, and the page can still offer the release.
        const std::string failure = install_ready_update(app);
        qv::log::target("quorvantile_app_lib").warn("update failed: {}", failure);
        return;
    }
    if (item_id == "open") return show_main_window(app);
    if (item_id == "sync") return post_command(app.state<Shared>(), core::command::SyncNow{});
    if (item_id == "quit") {
        post_command(app.state<Shared>(), core::command::Quit{});
        // The worker is not waited for: a pass in progress ends with the process.
        app.exit(0);
    }
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
        event.state == TrayIconEvent::ButtonState::Up)
        show_main_window(app);
}

void on_window_event(Window& window, const WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested) return;
    (void)window.hide();
    if (event.prevent_close) event.prevent_close();
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) { show_main_window(app); }

void show_main_window(App& app) {
    Window* window = app.window("main");
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void add_update_menu_item(Menu& menu, std::string_view version) {
    // A MenuItem is plain data here, so making one cannot fail; a refused insert is ignored.
    (void)menu.insert(MenuItem{"update", fmt::format("Restart to update to {}", version), true, std::nullopt}, 0);
}

}  // namespace qv::app
