#pragma once
// The tray icon where there is no session bus at all: GTK's GtkStatusIcon (the older system-tray
// protocol of X11) with a GtkMenu of the items. Deprecated by GTK, and the only tray left there.

#include <expected>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "shell/app.h"
#include "shell/tray/main_thread.h"
#include "shell/tray/tray_menu.h"

namespace qv::app::tray {

class GtkMenuView final : public MenuView {
public:
    explicit GtkMenuView(std::function<void(const std::string&)> on_click);
    ~GtkMenuView() override;
    GtkMenuView(const GtkMenuView&) = delete;
    GtkMenuView& operator=(const GtkMenuView&) = delete;

    void insert(const MenuItem& item, std::size_t position) override;
    GtkMenu* widget() const { return menu; }

private:
    static void on_activate(GtkMenuItem* item, gpointer self);

    std::function<void(const std::string&)> on_click;
    GtkMenu* menu;
};

class StatusIconTray final : public TrayIcon, public std::enable_shared_from_this<StatusIconTray> {
public:
    // Main thread, with GTK initialised (fails when it cannot be).
    static std::expected<std::shared_ptr<StatusIconTray>, std::string> start(
        TrayIconOptions options, std::shared_ptr<TrayMenu> menu, App& app);
    ~StatusIconTray() override;
    StatusIconTray(const StatusIconTray&) = delete;
    StatusIconTray& operator=(const StatusIconTray&) = delete;

    std::expected<void, std::string> set_tooltip(std::string text) override;

    GtkStatusIcon* widget() const { return icon; }
    GtkMenu* menu_widget() const { return menu_view->widget(); }

private:
    StatusIconTray(TrayIconOptions options, App& app);
    void apply_tooltip();
    void show_menu(guint button, guint32 time);

    struct Callbacks;
    friend struct Callbacks;

    TrayIconOptions options;
    App& app;
    GtkStatusIcon* icon = nullptr;
    std::shared_ptr<GtkMenuView> menu_view;

    LatestText requested_tooltip;  // set from any thread
};

}  // namespace qv::app::tray
