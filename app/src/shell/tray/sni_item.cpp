/*
 * Publishes a tray icon on the session bus as a StatusNotifierItem and registers it with the
 * desktop's watcher. start converts the image to a pixmap, then export_on_bus registers the
 * object, attaches a DbusmenuExport for the menu, claims a well-known name for this process and
 * watches for the watcher. try_register sends the registration only once the name is owned and a
 * watcher owner is known, and sends it again for each new owner. The GDBus callbacks get the item
 * as raw user data, so the destructor cancels the pending call and drops every subscription.
 */
#include "shell/tray/sni_item.h"

#include <unistd.h>

#include <atomic>
#include <fmt/format.h>

#include <qv/log.h>

#include "shell/tray/icon_pixels.h"
#include "shell/tray/main_thread.h"

namespace qv::app::tray {
namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";

// What hosts introspect; the property getter below answers for each.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewToolTip"/>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info() {
    // Parsed once and kept for the process: every item shares it.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    // The XML declares a single interface, so index 0 is org.kde.StatusNotifierItem.
    return node->interfaces[0];
}

// Each item of the process gets its own well-known name, as the watcher protocol asks.
std::string next_bus_name() {
    // Atomic, so two callers never get the same suffix; the pre-increment makes the first name end
    // in 1, for example org.kde.StatusNotifierItem-4711-1 in process 4711.
    static std::atomic<unsigned> counter{0};
    return fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++counter);
}

// Takes ownership of the error: the message is copied out before the error is freed, and a null
// error gives a fixed text.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

GVariant* pixmap_variant(const Image& image, const std::vector<std::uint8_t>& argb) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariant* entry = g_variant_new("(ii@ay)", image.width, image.height, bytes);
    // The floating byte array and tuple are consumed by their parents, and ref_sink turns the
    // outer array into a held reference that the destructor's g_variant_unref balances.
    return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1));
}

}  // namespace

struct SniItem::Callbacks {
    static void method_call(GDBusConnection*, const char*, const char*, const char*,
                            const char* method, GVariant*, GDBusMethodInvocation* invocation,
                            gpointer self) {
        auto* item = static_cast<SniItem*>(self);
        // Answer first: the handler may take a while or end the process, and the host must not
        // wait on it.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The host's x and y are ignored; each recognised method is reported as the release of one
        // button.
        const std::string_view name = method;
        if (name == "Activate") {
            item->report_icon_event(TrayIconEvent::Button::Left);
        } else if (name == "SecondaryActivate") {
            item->report_icon_event(TrayIconEvent::Button::Middle);
        } else if (name == "ContextMenu") {
            item->report_icon_event(TrayIconEvent::Button::Right);
        }
        // Scroll means nothing to this program.
    }

    static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                                  const char* property, GError**, gpointer self) {
        auto* item = static_cast<SniItem*>(self);
        const std::string_view name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") {
            // For example, the id "main" gives "quorvantile-main".
            return g_variant_new_string(fmt::format("quorvantile-{}", item->options.id).c_str());
        }
        if (name == "Title") return g_variant_new_string(sni_title);
        if (name == "Status") return g_variant_new_string("Active");
        // Empty, so the pixmap is the only icon offered.
        if (name == "IconName") return g_variant_new_string("");
        // GDBus takes ownership of what the getter returns, so the kept pixmap gets an extra
        // reference rather than being handed over.
        if (name == "IconPixmap") return g_variant_ref(item->icon_pixmap);
        if (name == "ToolTip") {
            GVariant* no_icon = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
            // Only the title slot carries text: the icon name, the icon pixmaps and the
            // description stay empty.
            return g_variant_new("(s@a(iiay)ss)", "", no_icon, item->tooltip.c_str(), "");
        }
        // True asks the host to open the menu on a left click instead of sending Activate.
        if (name == "ItemIsMenu") return g_variant_new_boolean(item->options.menu_on_left_click);
        if (name == "Menu") {
            return g_variant_new_object_path(item->menu_export->object_path().c_str());
        }
        return nullptr;  // not in the interface: GDBus has refused it already
    }

    static void name_acquired(GDBusConnection*, const char*, gpointer self) {
        auto* item = static_cast<SniItem*>(self);
        // Registration needs both the name and a watcher, and either callback may come last, so
        // both try it.
        item->name_owned = true;
        item->try_register();
    }

    static void name_lost(GDBusConnection*, const char* name, gpointer self) {
        auto* item = static_cast<SniItem*>(self);
        qv::log::target("quorvantile_app_lib")
            .warn("the tray icon doesn't own its bus name {}: no tray can show it", name);
        item->name_owned = false;
        // Cleared so that a later name_acquired can send the registration again.
        item->registering_for_owner = false;
    }

    static void watcher_appeared(GDBusConnection*, const char*, const char* owner, gpointer self) {
        auto* item = static_cast<SniItem*>(self);
        // A new owner is a watcher that knows nothing of this item, so the guard is reset and the
        // registration is sent again.
        item->watcher_owner = owner;
        item->registering_for_owner = false;
        item->try_register();
    }

    static void watcher_vanished(GDBusConnection*, const char*, gpointer self) {
        auto* item = static_cast<SniItem*>(self);
        item->watcher_owner.clear();
        // Logged once per item, however often the watcher comes and goes.
        if (!item->warned_no_watcher) {
            item->warned_no_watcher = true;
            qv::log::target("quorvantile_app_lib")
                .warn("no StatusNotifierWatcher on the session bus: the tray icon appears when the "
                      "desktop's tray starts");
        }
    }

    // The user data is null, so this callback never touches the item, which may be gone by the
    // time the reply arrives.
    static void registered(GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
        // A cancelled call belongs to an item that is gone; only the error may be looked at.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            qv::log::target("quorvantile_app_lib")
                .warn("couldn't register the tray icon with the StatusNotifierWatcher: {}",
                      error->message);
        }
        g_error_free(error);
    }
};

// Takes its own reference on the bus and adopts the pixmap reference made in start; tooltip is the
// text shown and requested_tooltip the text asked for.
SniItem::SniItem(GDBusConnection* bus, TrayIconOptions icon_options, App& application, GVariant* pixmap)
    : connection(G_DBUS_CONNECTION(g_object_ref(bus))),
      options(std::move(icon_options)),
      app(application),
      icon_pixmap(pixmap),
      name(next_bus_name()),
      tooltip(options.tooltip),
      cancellable(g_cancellable_new()),
      requested_tooltip(options.tooltip) {}

std::expected<std::shared_ptr<SniItem>, std::string> SniItem::start(
    GDBusConnection* connection, TrayIconOptions options, std::shared_ptr<TrayMenu> menu, App& app) {
    // The image is checked and converted before anything goes on the bus, so a bad image fails
    // with nothing to undo.
    auto argb = argb32_network_order(options.image);
    if (!argb) return std::unexpected(argb.error());
    GVariant* pixmap = pixmap_variant(options.image, *argb);
    // Held by a shared_ptr before export, so that later set_tooltip calls can take weak_from_this.
    std::shared_ptr<SniItem> item(new SniItem(connection, std::move(options), app, pixmap));
    // On failure the item is destroyed here, and its destructor skips the ids that are still zero.
    if (auto exported = item->export_on_bus(std::move(menu)); !exported) {
        return std::unexpected(exported.error());
    }
    return item;
}

std::expected<void, std::string> SniItem::export_on_bus(std::shared_ptr<TrayMenu> menu) {
    // Only method calls and property reads are served: the set_property slot is null, in line with
    // the read-only properties in item_xml.
    static const GDBusInterfaceVTable vtable = {Callbacks::method_call, Callbacks::get_property,
                                                nullptr, {}};
    GError* error = nullptr;
    object_id = g_dbus_connection_register_object(connection, sni_object_path,
                                                  item_interface_info(), &vtable, this, nullptr,
                                                  &error);
    // A zero id means the registration failed and error is set.
    if (object_id == 0) {
        return std::unexpected(
            fmt::format("couldn't put the tray icon on the session bus: {}", take_error(error)));
    }

    menu_export =
        std::make_shared<DbusmenuExport>(sni_menu_object_path, [this](const std::string& id) {
            if (options.on_menu_event) options.on_menu_event(app, id);
        });
    menu->attach(menu_export);

    // Name ownership and the watch run asynchronously; their callbacks arrive later from the
    // caller's thread-default main context, in either order.
    owner_id = g_bus_own_name_on_connection(connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            Callbacks::name_acquired, Callbacks::name_lost, this,
                                            nullptr);
    watch_id = g_bus_watch_name_on_connection(connection, watcher_name,
                                              G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              Callbacks::watcher_appeared,
                                              Callbacks::watcher_vanished, this, nullptr);
    return {};
}

SniItem::~SniItem() {
    // Cancelling first makes a RegisterStatusNotifierItem still in flight end with
    // G_IO_ERROR_CANCELLED, which registered does not log.
    g_cancellable_cancel(cancellable);
    // Neither call reports anything back once made, so the item may go right after.
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (owner_id) g_bus_unown_name(owner_id);
    // The menu export, whose click handler holds this item as a raw pointer, is released before
    // the object is unregistered and the connection unreferenced.
    menu_export.reset();
    if (object_id) g_dbus_connection_unregister_object(connection, object_id);
    g_object_unref(cancellable);
    g_variant_unref(icon_pixmap);
    g_object_unref(connection);
}

std::expected<void, std::string> SniItem::set_tooltip(std::string text) {
    // Every pass sets the tooltip, and most passes change nothing: those wake nobody.
    if (!requested_tooltip.set(std::move(text))) return {};
    // The task runs only if the item still lives, and it reads whatever text is latest by then, so
    // several quick calls can end in a single signal.
    run_on_main_while_alive(weak_from_this(), &SniItem::apply_tooltip);
    return {};
}

void SniItem::apply_tooltip() {
    std::string latest = requested_tooltip.get();
    // Each NewToolTip makes every tray host read the properties again, so only a text that differs
    // from the one shown is announced (a change and its undoing may meet in one task).
    if (latest == tooltip) return;
    tooltip = std::move(latest);
    // The signal carries no data: hosts fetch ToolTip again, and get_property builds it from
    // tooltip.
    g_dbus_connection_emit_signal(connection, nullptr, sni_object_path, item_interface,
                                  "NewToolTip", nullptr, nullptr);
}

void SniItem::try_register() {
    // Without the name the watcher couldn't reach the item, without an owner there is nobody to
    // call, and one call per watcher owner is enough.
    if (!name_owned || watcher_owner.empty() || registering_for_owner) return;
    registering_for_owner = true;
    // A timeout of -1 means the default; the reply goes to registered with no user data, and
    // cancellable ties the call to the item's life.
    g_dbus_connection_call(connection, watcher_name, watcher_path, watcher_interface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                           Callbacks::registered, nullptr);
}

void SniItem::report_icon_event(TrayIconEvent::Button button) {
    // Without a handler the click is dropped; a handler is only ever told of a button release,
    // never of a press.
    if (!options.on_icon_event) return;
    options.on_icon_event(app, TrayIconEvent{TrayIconEvent::Kind::Click, button,
                                          TrayIconEvent::ButtonState::Up});
}

}  // namespace qv::app::tray
