#pragma once
// The tray icon and its menu: a StatusNotifierItem of our own on the session bus with its menu
// exported through libdbusmenu-glib, or a GtkStatusIcon where there is no session bus at all.
// The indicator library does the same inside but offers neither a tooltip nor a left click.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace qv::app::tray {

// A menu that a tray icon shows. Items may be inserted from any thread; the change reaches the
// exported menu on the main thread, in order.
std::expected<std::shared_ptr<Menu>, std::string> create_menu(std::vector<MenuItem> items);

// Builds the icon on the main thread. The handlers it is given are called on the main thread with
// `app`, which must outlive the icon.
std::expected<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(TrayIconOptions options, App& app);

}  // namespace qv::app::tray
