// GtkStatusIcon and gtk_menu_popup are deprecated, and still the only way to the X11 tray.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include "shell/tray/status_icon.h"

#include "shell/tray/icon_pixels.h"
#include "shell/tray/main_thread.h"

namespace qv::app::tray {
namespace {

// Key under which each GTK menu entry keeps its own copy of the item's id, read back when the
// entry is activated.
constexpr const char* id_key = "qv-menu-item-id";

}  // namespace

// g_object_ref_sink gives the view a full reference of its own to the new menu, which the
// destructor gives back.
GtkMenuView::GtkMenuView(std::function<void(const std::string&)> click_handler)
    : on_click(std::move(click_handler)), menu(GTK_MENU(g_object_ref_sink(gtk_menu_new()))) {}

GtkMenuView::~GtkMenuView() {
    // Destroying first removes the entries, and with them their activate handlers that point at
    // this view; the unref then drops the view's own reference.
    gtk_widget_destroy(GTK_WIDGET(menu));
    g_object_unref(menu);
}

void GtkMenuView::insert(const MenuItem& item, std::size_t position) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // The id is copied with g_strdup and freed with the entry, so the MenuItem's string need not
    // outlive this call.
    g_object_set_data_full(G_OBJECT(entry), id_key, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(on_activate), this);
    // TrayMenu passes only positions within the list it has shown so far, so the cast to gint
    // never sees a position past the end.
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu), entry, static_cast<gint>(position));
    gtk_widget_show(entry);
}

void GtkMenuView::on_activate(GtkMenuItem* item, gpointer self) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), id_key));
    auto* view = static_cast<GtkMenuView*>(self);
    // An entry without an id, or a view without a click handler, does nothing.
    if (id && view->on_click) view->on_click(id);
}

struct StatusIconTray::Callbacks {
    static void activate(GtkStatusIcon*, gpointer self) {
        auto* tray = static_cast<StatusIconTray*>(self);
        // With menu_on_left_click set, a left click opens the menu as button 1 at the current
        // event's time, instead of reporting a Click event.
        if (tray->options.menu_on_left_click) {
            tray->show_menu(1, gtk_get_current_event_time());
            return;
        }
        if (tray->options.on_icon_event) {
            tray->options.on_icon_event(tray->app, TrayIconEvent{TrayIconEvent::Kind::Click,
                                                              TrayIconEvent::Button::Left,
                                                              TrayIconEvent::ButtonState::Up});
        }
    }

    static void popup_menu(GtkStatusIcon*, guint button, guint32 time, gpointer self) {
        // GTK gives the button and time of the request, and both are passed on to gtk_menu_popup.
        static_cast<StatusIconTray*>(self)->show_menu(button, time);
    }
};

StatusIconTray::StatusIconTray(TrayIconOptions icon_options, App& application)
    : options(std::move(icon_options)), app(application), requested_tooltip(options.tooltip) {}

std::expected<std::shared_ptr<StatusIconTray>, std::string> StatusIconTray::start(
    TrayIconOptions options, std::shared_ptr<TrayMenu> menu, App& app) {
    // The image is checked before GTK is touched, so a bad image fails without opening the
    // display.
    if (auto checked = check_image(options.image); !checked) return std::unexpected(checked.error());
    // gtk_init_check fails when no display can be opened. This function is reached only after the
    // session bus has failed, which is why the message names both.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string(
            "no session bus and no display: there is nowhere to show the tray icon"));
    }
    // The constructor is private, so std::make_shared can't reach it.
    std::shared_ptr<StatusIconTray> tray(new StatusIconTray(std::move(options), app));

    GBytes* bytes = g_bytes_new(tray->options.image.rgba.data(), tray->options.image.rgba.size());
    // RGBA at 8 bits per channel with alpha, one row of width * 4 bytes. For example, a 32x32
    // image has a row stride of 128 and 4096 bytes in all.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  tray->options.image.width, tray->options.image.height,
                                                  tray->options.image.width * 4);
    g_bytes_unref(bytes);
    tray->icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_title(tray->icon, "Quorvantile");
    gtk_status_icon_set_tooltip_text(tray->icon, tray->options.tooltip.c_str());
    // Both handlers get the raw pointer. The destructor disconnects every handler with that data
    // before the icon is unreferenced.
    g_signal_connect(tray->icon, "activate", G_CALLBACK(Callbacks::activate), tray.get());
    g_signal_connect(tray->icon, "popup-menu", G_CALLBACK(Callbacks::popup_menu), tray.get());

    StatusIconTray* raw = tray.get();
    // The menu keeps only a weak reference to this view, and the tray owns it, so the captured raw
    // pointer is never used after the tray is gone.
    tray->menu_view = std::make_shared<GtkMenuView>([raw](const std::string& id) {
        if (raw->options.on_menu_event) raw->options.on_menu_event(raw->app, id);
    });
    menu->attach(tray->menu_view);
    return tray;
}

StatusIconTray::~StatusIconTray() {
    if (icon) {
        g_signal_handlers_disconnect_by_data(icon, this);
        gtk_status_icon_set_visible(icon, FALSE);
        g_object_unref(icon);
    }
}

std::expected<void, std::string> StatusIconTray::set_tooltip(std::string text) {
    // Every pass sets the tooltip, and most passes change nothing: those wake nobody.
    if (!requested_tooltip.set(std::move(text))) return {};
    // Runs apply_tooltip on the main thread only if the tray still lives; it shows whatever text
    // is latest by then.
    run_on_main_while_alive(weak_from_this(), &StatusIconTray::apply_tooltip);
    return {};
}

void StatusIconTray::apply_tooltip() {
    gtk_status_icon_set_tooltip_text(icon, requested_tooltip.get().c_str());
}

void StatusIconTray::show_menu(guint button, guint32 time) {
    gtk_menu_popup(menu_widget(), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                   time);
}

}  // namespace qv::app::tray
