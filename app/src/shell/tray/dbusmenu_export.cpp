#include "shell/tray/dbusmenu_export.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace qv::app::tray {
namespace {

constexpr const char* id_key = "qv-menu-item-id";

}  // namespace

std::string dbusmenu_label(const std::string& text) {
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

DbusmenuExport::DbusmenuExport(std::string object_path,
                               std::function<void(const std::string&)> click_handler)
    : path(std::move(object_path)), on_click(std::move(click_handler)) {
    server = dbusmenu_server_new(path.c_str());
    root = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(root, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    dbusmenu_server_set_root(server, root);
}

DbusmenuExport::~DbusmenuExport() {
    // The server may still hold the items for a moment (a queued event); they must not call
    // back into an export that is gone.
    for (GList* child = dbusmenu_menuitem_get_children(root); child; child = child->next) {
        g_signal_handlers_disconnect_by_data(child->data, this);
    }
    g_object_unref(server);
    g_object_unref(root);
}

void DbusmenuExport::insert(const MenuItem& item, std::size_t position) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL,
                                   dbusmenu_label(item.text).c_str());
    dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    g_object_set_data_full(G_OBJECT(entry), id_key, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                     this);
    dbusmenu_menuitem_child_add_position(root, entry, static_cast<guint>(position));
    g_object_unref(entry);  // the root holds it
}

void DbusmenuExport::on_item_activated(DbusmenuMenuitem* item, unsigned, void* self) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), id_key));
    auto* exported = static_cast<DbusmenuExport*>(self);
    // The handler may end the process or drop the icon: nothing of `exported` is used after it.
    if (id && exported->on_click) exported->on_click(id);
}

}  // namespace qv::app::tray
