#pragma once
// The tray icon as a StatusNotifierItem of our own on the session bus: properties, the
// Activate click, the tooltip, and the registration with the desktop's StatusNotifierWatcher,
// which is renewed for every new owner of the watcher's name (a tray host that restarts).

#include <expected>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "shell/app.h"
#include "shell/tray/dbusmenu_export.h"
#include "shell/tray/main_thread.h"
#include "shell/tray/tray_menu.h"


namespace qv::app::tray {

inline constexpr const char* sni_object_path = "/StatusNotifierItem";
inline constexpr const char* sni_menu_object_path = "/MenuBar";
inline constexpr const char* sni_title = "Quorvantile";

class SniItem final : public TrayIcon, public std::enable_shared_from_this<SniItem> {
public:
    // Main thread. Exports the item and its menu on `connection` and starts watching for the
    // watcher; the registration itself happens once both the item's name and a watcher are there.
    // Hosts look for an item at the one object path below, so a second item on the same
    // connection while the first lives is refused.
    static std::expected<std::shared_ptr<SniItem>, std::string> start(
        GDBusConnection* connection, TrayIconOptions options, std::shared_ptr<TrayMenu> menu, App& app);

    // Main thread: the item leaves the bus.
    ~SniItem() override;
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    std::expected<void, std::string> set_tooltip(std::string text) override;

private:
    SniItem(GDBusConnection* connection, TrayIconOptions options, App& app, GVariant* pixmap);
    std::expected<void, std::string> export_on_bus(std::shared_ptr<TrayMenu> menu);
    void apply_tooltip();
    void try_register();
    void report_icon_event(TrayIconEvent::Button button);

    // The bus's callbacks, which reach the private members.
    struct Callbacks;
    friend struct Callbacks;

    GDBusConnection* connection;
    TrayIconOptions options;
    App& app;
    GVariant* icon_pixmap;
    std::string name;
    std::shared_ptr<DbusmenuExport> menu_export;

    // Main thread only, like every callback of the bus.
    std::string tooltip;
    unsigned object_id = 0;
    unsigned owner_id = 0;
    unsigned watch_id = 0;
    GCancellable* cancellable;
    bool name_owned = false;
    bool registering_for_owner = false;
    bool warned_no_watcher = false;
    std::string watcher_owner;

    LatestText requested_tooltip;  // set from any thread
};

}  // namespace qv::app::tray
