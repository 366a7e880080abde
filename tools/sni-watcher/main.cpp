// sni-watcher: a stand-in for the desktop's StatusNotifierWatcher (the tray host's registry), so
// tests can see the program's tray icon register and can read and drive it on a private bus.
//
// Serving (run it in the background on the bus under test, stop it with SIGTERM by its pid):
//
//   sni-watcher                   owns org.kde.StatusNotifierWatcher on the session bus and
//                                 answers RegisterStatusNotifierItem; says it has a host
//                                 (IsStatusNotifierHostRegistered is true). Writes one line per
//                                 event to standard output, flushed at once:
//                                   ready                        the watcher's name is owned
//                                   registered <name> <path>     an item registered
//                                   unregistered <name> <path>   a registered item left the bus
//                                   signal <name> <member>       a registered item sent a signal
//                                                                (NewToolTip, NewIcon…)
//                                 Ends with code 1 when the name is taken.
//
// Asking (each a short-lived command against the running watcher; the item is the one that
// registered last, or the one named by --item <name>; code 0 on success, 1 with a message on
// standard error otherwise, 2 for a wrong command line):
//
//   sni-watcher items                      the registered items, "<name> <path>" per line
//   sni-watcher tooltip                    the title of the item's ToolTip
//   sni-watcher property <Name>            a property of the item (texts and object paths as
//                                          they are, anything else in GVariant text form)
//   sni-watcher icon                       each IconPixmap entry: "<width> <height> <hex bytes>"
//   sni-watcher layout                     the top-level entries of the item's dbusmenu, in order:
//                                          "<id> enabled|disabled <label>" per line
//   sni-watcher activate                   calls Activate(0, 0): a left click on the icon
//   sni-watcher click <id-or-label>        sends the dbusmenu Event "clicked" to the entry with
//                                          that id (digits) or else that label
//
// From a shell script:   sni-watcher >watcher.log & pid=$!; …; sni-watcher tooltip; kill $pid
// From Python:           subprocess.Popen([watcher], stdout=PIPE, text=True) and read its lines;
//                        subprocess.run([watcher, "layout"], capture_output=True, text=True)

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* default_item_path = "/StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr int call_timeout_ms = 10000;

constexpr const char* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---- serving ----------------------------------------------------------------------------------

struct Registered {
    std::string name;
    std::string path;
    std::string owner;  // the unique name behind `name`
    guint watch = 0;
    guint signals = 0;
};

struct Watcher {
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::vector<Registered> items;
    int exit_code = 0;
};

// The watcher protocol's item string: the bus name followed by the object path.
std::string item_string(const Registered& item) { return item.name + item.path; }

void emit_watcher_signal(Watcher& watcher, const char* member, const std::string& item) {
    g_dbus_connection_emit_signal(watcher.connection, nullptr, watcher_path, watcher_interface,
                                  member, g_variant_new("(s)", item.c_str()), nullptr);
}

void on_item_signal(GDBusConnection*, const char* sender, const char*, const char*,
                    const char* member, GVariant*, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    // GDBus reports the unique name of the sender: name the item as it registered.
    for (const Registered& item : watcher->items) {
        if (item.owner == sender) {
            say("signal " + item.name + " " + member);
            return;
        }
    }
    say(std::string("signal ") + sender + " " + member);
}

void on_item_vanished(GDBusConnection*, const char* name, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    for (auto it = watcher->items.begin(); it != watcher->items.end(); ++it) {
        if (it->name != name) continue;
        Registered gone = *it;
        watcher->items.erase(it);
        g_dbus_connection_signal_unsubscribe(watcher->connection, gone.signals);
        g_bus_unwatch_name(gone.watch);
        say("unregistered " + gone.name + " " + gone.path);
        emit_watcher_signal(*watcher, "StatusNotifierItemUnregistered", item_string(gone));
        return;
    }
}

void register_item(Watcher& watcher, const char* sender, const std::string& service) {
    Registered item;
    item.owner = sender;
    // An item gives its bus name, or only its object path on the caller's own connection.
    if (!service.empty() && service.front() == '/') {
        item.name = sender;
        item.path = service;
    } else {
        item.name = service;
        item.path = default_item_path;
    }
    for (const Registered& known : watcher.items) {
        if (known.name == item.name && known.path == item.path) {
            say("registered " + item.name + " " + item.path);
            return;
        }
    }
    item.signals = g_dbus_connection_signal_subscribe(
        watcher.connection, item.name.c_str(), item_interface, nullptr, item.path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_item_signal, &watcher, nullptr);
    item.watch = g_bus_watch_name_on_connection(watcher.connection, item.name.c_str(),
                                                G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                on_item_vanished, &watcher, nullptr);
    watcher.items.push_back(item);
    say("registered " + item.name + " " + item.path);
    emit_watcher_signal(watcher, "StatusNotifierItemRegistered", item_string(item));
}

void on_watcher_call(GDBusConnection*, const char* sender, const char*, const char*,
                     const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        register_item(*watcher, sender, service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_watcher_property(GDBusConnection*, const char*, const char*, const char*,
                              const char* property, GError**, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    const std::string_view name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const Registered& item : watcher->items) {
        g_variant_builder_add(&builder, "s", item_string(item).c_str());
    }
    return g_variant_builder_end(&builder);
}

void on_bus_acquired(GDBusConnection* connection, const char*, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    watcher->connection = connection;
    static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    GError* error = nullptr;
    if (!g_dbus_connection_register_object(connection, watcher_path, node->interfaces[0], &vtable,
                                           watcher, nullptr, &error)) {
        std::fprintf(stderr, "sni-watcher: couldn't export the watcher: %s\n", error->message);
        g_error_free(error);
        watcher->exit_code = 1;
        g_main_loop_quit(watcher->loop);
    }
    g_dbus_node_info_unref(node);
}

void on_name_acquired(GDBusConnection*, const char*, gpointer) { say("ready"); }

void on_name_lost(GDBusConnection* connection, const char*, gpointer data) {
    auto* watcher = static_cast<Watcher*>(data);
    std::fprintf(stderr, connection ? "sni-watcher: %s is owned by another program\n"
                                    : "sni-watcher: no session bus for %s\n",
                 watcher_name);
    watcher->exit_code = 1;
    g_main_loop_quit(watcher->loop);
}

gboolean on_stop_signal(gpointer data) {
    g_main_loop_quit(static_cast<Watcher*>(data)->loop);
    return G_SOURCE_CONTINUE;
}

int serve() {
    Watcher watcher;
    watcher.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_stop_signal, &watcher);
    g_unix_signal_add(SIGINT, on_stop_signal, &watcher);
    // Without replacement: a second watcher on the same bus is an error of the test set-up.
    const guint owner =
        g_bus_own_name(G_BUS_TYPE_SESSION, watcher_name, G_BUS_NAME_OWNER_FLAGS_NONE,
                       on_bus_acquired, on_name_acquired, on_name_lost, &watcher, nullptr);
    g_main_loop_run(watcher.loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(watcher.loop);
    return watcher.exit_code;
}

// ---- asking -----------------------------------------------------------------------------------

template <typename T>
using Result = std::expected<T, std::string>;

using Variant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

Variant own(GVariant* value) { return Variant(value, g_variant_unref); }

struct Peer {
    GDBusConnection* connection = nullptr;
    std::string name;
    std::string path;
};

Result<Variant> call(const Peer& peer, const char* interface, const char* method,
                     GVariant* parameters, const GVariantType* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(peer.connection, peer.name.c_str(),
                                                  peer.path.c_str(), interface, method, parameters,
                                                  reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                  call_timeout_ms, nullptr, &error);
    if (!reply) {
        std::string text = std::string(method) + " on " + peer.name + ": " + error->message;
        g_error_free(error);
        return std::unexpected(text);
    }
    return own(reply);
}

Result<Variant> get_property(const Peer& peer, const char* interface, const char* property) {
    auto reply = call(peer, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"));
    if (!reply) return std::unexpected(reply.error());
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return own(value);
}

// The watcher's items as (bus name, object path), in the order they registered.
Result<std::vector<std::pair<std::string, std::string>>> registered_items(GDBusConnection* bus) {
    auto items = get_property(Peer{bus, watcher_name, watcher_path}, watcher_interface,
                              "RegisteredStatusNotifierItems");
    if (!items) return std::unexpected(items.error());
    std::vector<std::pair<std::string, std::string>> found;
    GVariantIter iter;
    const char* entry = nullptr;
    g_variant_iter_init(&iter, items->get());
    while (g_variant_iter_next(&iter, "&s", &entry)) {
        const std::string text = entry;
        const auto slash = text.find('/');
        found.emplace_back(text.substr(0, slash),
                           slash == std::string::npos ? default_item_path : text.substr(slash));
    }
    return found;
}

Result<Peer> find_item(GDBusConnection* bus, const std::optional<std::string>& wanted) {
    auto items = registered_items(bus);
    if (!items) return std::unexpected(items.error());
    for (auto it = items->rbegin(); it != items->rend(); ++it) {
        if (!wanted || it->first == *wanted) return Peer{bus, it->first, it->second};
    }
    return std::unexpected(wanted ? "no registered item named " + *wanted
                                  : std::string("no registered item"));
}

struct MenuEntry {
    int id = 0;
    bool enabled = true;
    std::string label;
};

struct Menu {
    Peer peer;
    std::vector<MenuEntry> entries;
};

Result<Menu> read_menu(const Peer& item) {
    auto path = get_property(item, item_interface, "Menu");
    if (!path) return std::unexpected(path.error());
    Menu menu{Peer{item.connection, item.name, g_variant_get_string(path->get(), nullptr)}, {}};

    const char* wanted[] = {"label", "enabled", nullptr};
    auto reply = call(menu.peer, menu_interface, "GetLayout",
                      g_variant_new("(ii^as)", 0, 1, wanted), G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!reply) return std::unexpected(reply.error());
    const Variant layout = own(g_variant_get_child_value(reply->get(), 1));
    const Variant children = own(g_variant_get_child_value(layout.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
        const Variant boxed = own(g_variant_get_child_value(children.get(), i));
        const Variant child = own(g_variant_get_variant(boxed.get()));
        MenuEntry entry;
        GVariant* props = nullptr;
        g_variant_get(child.get(), "(i@a{sv}av)", &entry.id, &props, nullptr);
        const Variant owned_props = own(props);
        const char* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
        // dbusmenu leaves out a property that has its default; "enabled" defaults to true.
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
        menu.entries.push_back(entry);
    }
    return menu;
}

std::string hex(const guint8* bytes, gsize size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (gsize i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

void print_value(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        say(g_variant_get_string(value, nullptr));
        return;
    }
    gchar* text = g_variant_print(value, FALSE);
    say(text);
    g_free(text);
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<void> print_items(GDBusConnection* bus) {
    auto items = registered_items(bus);
    if (!items) return std::unexpected(items.error());
    for (const auto& [name, path] : *items) say(name + " " + path);
    return {};
}

Result<void> print_property(const Peer& item, const std::string& property) {
    auto value = get_property(item, item_interface, property.c_str());
    if (!value) return std::unexpected(value.error());
    print_value(value->get());
    return {};
}

Result<void> print_tooltip(const Peer& item) {
    auto tooltip = get_property(item, item_interface, "ToolTip");
    if (!tooltip) return std::unexpected(tooltip.error());
    const char* title = nullptr;
    g_variant_get_child(tooltip->get(), 2, "&s", &title);
    say(title);
    return {};
}

Result<void> print_icon(const Peer& item) {
    auto pixmaps = get_property(item, item_interface, "IconPixmap");
    if (!pixmaps) return std::unexpected(pixmaps.error());
    for (gsize i = 0; i < g_variant_n_children(pixmaps->get()); ++i) {
        gint32 width = 0;
        gint32 height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps->get(), i, "(ii@ay)", &width, &height, &bytes);
        const Variant owned_bytes = own(bytes);
        gsize size = 0;
        const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
        say(std::to_string(width) + " " + std::to_string(height) + " " + hex(data, size));
    }
    return {};
}

Result<void> print_layout(const Peer& item) {
    auto menu = read_menu(item);
    if (!menu) return std::unexpected(menu.error());
    for (const MenuEntry& entry : menu->entries) {
        say(std::to_string(entry.id) + (entry.enabled ? " enabled " : " disabled ") + entry.label);
    }
    return {};
}

Result<void> activate(const Peer& item) {
    auto reply = call(item, item_interface, "Activate", g_variant_new("(ii)", 0, 0), nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

Result<void> click(const Peer& item, const std::string& target) {
    auto menu = read_menu(item);
    if (!menu) return std::unexpected(menu.error());
    const MenuEntry* found = nullptr;
    // An id first, so that a label made of digits can't shadow one.
    for (const MenuEntry& entry : menu->entries) {
        if (all_digits(target) && std::to_string(entry.id) == target) found = &entry;
    }
    for (const MenuEntry& entry : menu->entries) {
        if (!found && entry.label == target) found = &entry;
    }
    if (!found) return std::unexpected("no menu entry " + target);
    auto reply = call(menu->peer, menu_interface, "Event",
                      g_variant_new("(isvu)", found->id, "clicked", g_variant_new_int32(0), 0u),
                      nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

Result<void> ask(GDBusConnection* bus, const std::string& command,
                 const std::vector<std::string>& operands,
                 const std::optional<std::string>& wanted) {
    if (command == "items") return print_items(bus);
    auto item = find_item(bus, wanted);
    if (!item) return std::unexpected(item.error());
    if (command == "tooltip") return print_tooltip(*item);
    if (command == "property") return print_property(*item, operands.at(0));
    if (command == "icon") return print_icon(*item);
    if (command == "layout") return print_layout(*item);
    if (command == "activate") return activate(*item);
    return click(*item, operands.at(0));
}

int usage() {
    std::fputs("usage: sni-watcher [--item NAME] [items|tooltip|property NAME|icon|layout|activate|"
               "click ID-OR-LABEL]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> wanted;
    if (args.size() >= 2 && args[0] == "--item") {
        wanted = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return wanted ? usage() : serve();

    const std::string command = args[0];
    const std::vector<std::string> operands(args.begin() + 1, args.end());
    const bool takes_operand = command == "property" || command == "click";
    const bool known = takes_operand || command == "items" || command == "tooltip" ||
                       command == "icon" || command == "layout" || command == "activate";
    if (!known || operands.size() != (takes_operand ? 1u : 0u)) return usage();

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "sni-watcher: no session bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    const auto done = ask(bus, command, operands, wanted);
    g_object_unref(bus);
    if (!done) {
        std::fprintf(stderr, "sni-watcher: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
