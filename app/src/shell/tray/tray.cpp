/*
 * Chooses the tray backend. When the session bus can be reached, the icon is a StatusNotifierItem;
 * otherwise it is the GtkStatusIcon of the X11 system tray. Either started icon is wrapped in an
 * IconHandle, which keeps a strong reference and is the unique_ptr the shell owns. The menu has to
 * be a TrayMenu made by create_menu, because both backends attach their views to it.
 */
#include "shell/tray/tray.h"

#include <fmt/format.h>

#include <gio/gio.h>

#include <qv/log.h>

#include "shell/tray/sni_item.h"
#include "shell/tray/status_icon.h"
#include "shell/tray/tray_menu.h"

namespace qv::app::tray {
namespace {

// The shell keeps the handle; the bus and GTK callbacks hold only weak references to what it
// owns, so tasks still queued for an icon that is gone do nothing.
template <typename Icon>
class IconHandle final : public TrayIcon {
public:
    explicit IconHandle(std::shared_ptr<Icon> shown) : icon(std::move(shown)) {}
    std::expected<void, std::string> set_tooltip(std::string text) override {
        return icon->set_tooltip(std::move(text));
    }

private:
    std::shared_ptr<Icon> icon;
};

template <typename Icon>
std::expected<std::unique_ptr<TrayIcon>, std::string> handle(
    std::expected<std::shared_ptr<Icon>, std::string> started) {
    // A start error is passed through unchanged; only a started icon is wrapped.
    if (!started) return std::unexpected(started.error());
    return std::make_unique<IconHandle<Icon>>(std::move(*started));
}

}  // namespace

std::expected<std::shared_ptr<Menu>, std::string> create_menu(std::vector<MenuItem> items) {
    return std::make_shared<TrayMenu>(std::move(items));
}

std::expected<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(TrayIconOptions options,
                                                                       App& app) {
    // Without a menu, an empty TrayMenu is used so both backends always have one to attach to. A
    // Menu of any other type casts to null and is refused below.
    std::shared_ptr<TrayMenu> menu =
        options.menu ? std::dynamic_pointer_cast<TrayMenu>(options.menu)
                  : std::make_shared<TrayMenu>(std::vector<MenuItem>{});
    if (!menu) {
        return std::unexpected(
            std::string("the tray icon's menu was not made by tray::create_menu"));
    }

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        auto started = SniItem::start(bus, std::move(options), std::move(menu), app);
        // Only the local reference from g_bus_get_sync is dropped, whether start succeeded or not.
        g_object_unref(bus);
        return handle(std::move(started));
    }
    // g_bus_get_sync sets error whenever it returns null, so its message is there to read.
    qv::log::target("quorvantile_app_lib")
        .warn("no session bus ({}): the tray icon falls back to the X11 system tray",
              error->message);
    g_error_free(error);
    return handle(StatusIconTray::start(std::move(options), std::move(menu), app));
}

}  // namespace qv::app::tray
