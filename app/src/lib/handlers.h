#pragma once
// What the shell calls for the tray menu, the tray icon, the window and a second launch, and the
// one routine that brings the main window to the front. The window is never closed by the user:
// only "Quit" ends the process.

#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace qv::app {

// The tray menu that setup builds, in its order: "open", "sync", "quit".
std::vector<MenuItem> tray_menu_items();

void on_tray_menu_event(App& app, const std::string& item_id);
void on_tray_icon_event(App& app, const TrayIconEvent& event);
void on_window_event(Window& window, const WindowEvent& event);
void on_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& working_directory);

// Shows, unminimizes and focuses the window "main", each whatever the others gave.
void show_main_window(App& app);

// The hook of a completed update download: an item "Restart to update to {version}" at the top
// of the tray menu. It is never removed; a second download in the same run adds a second one.
void add_update_menu_item(Menu& menu, std::string_view version);

}  // namespace qv::app
