/*
 * Builds one configuration window: a GtkWindow with the settings applied, a WebKit view showing
 * the page, and a Bridge attached to that view. Signal handlers keep navigation on the app's own
 * page, refuse new windows, and turn close requests into WindowEvents. show, hide, unminimize and
 * set_focus post a task that captures `this` to MainThread and return at once. The destructor
 * drops the bridge before destroying the window.
 */
#include "shell/web_window.h"

#include <qv/log.h>

#include "shell/page_server.h"

namespace qv::app::shell {

namespace {

spdlog::logger& logger() { return qv::log::target("quorvantile_shell"); }

void set_icon(GtkWindow* window, std::span<const std::uint8_t> rgba, int width, int height) {
    // The icon is set only for positive sizes and a buffer of exactly width * height * 4 bytes;
    // for example, 16x16 needs 1024 bytes. The product is taken in size_t, and anything else keeps
    // the default icon.
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return;
    // The configuration's bytes live as long as the process, so the pixbuf can point at them.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    // gtk_window_set_icon keeps its own reference, so the local one is dropped.
    g_object_unref(icon);
}

// A page that is gone or never came shows an empty window: the log says why.
void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    logger().error("the page's web process ended: {}",
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed" : "it ran out of memory or was ended");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    logger().error("couldn't load {}: {}", uri ? uri : "the page", error ? error->message : "unknown error");
    // FALSE lets WebKit's default handling go on after the log line.
    return FALSE;
}

}  // namespace

WebWindow::WebWindow(MainThread& main, const config::WindowSettings& window_settings, WebKitWebContext* context,
                     std::span<const std::uint8_t> icon_rgba, int icon_width, int icon_height, BridgeHooks hooks,
                     WindowEventHandler handler)
    : main_thread(main), settings(window_settings), on_event(std::move(handler)) {
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The window holds an extra reference, which the destructor releases after gtk_widget_destroy.
    g_object_ref_sink(window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_position(window, settings.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorated);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_keep_above(window, settings.always_on_top);
    gtk_window_set_keep_below(window, settings.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
    gtk_window_set_accept_focus(window, settings.focus);
    set_icon(window, icon_rgba, icon_width, icon_height);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // The minimum applies to the page's area, the window's inner size.
    gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width, settings.min_height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    page_bridge = std::make_unique<Bridge>(main_thread, std::move(hooks));
    // A bridge that fails to attach is logged, and the window opens anyway.
    if (auto attached = page_bridge->attach(view); !attached) logger().error("{}", attached.error());

    // The handlers get the raw `this`; the destructor destroys the window that emits them.
    g_signal_connect(window, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&WebWindow::on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
    // These two handlers only log, so they need no data.
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);

    if (settings.maximized) gtk_window_maximize(window);
    if (settings.fullscreen) gtk_window_fullscreen(window);
    // For example, the page "index.html" loads as page_origin followed by "/index.html".
    const std::string uri = std::string(page_origin) + "/" + settings.page;
    webkit_web_view_load_uri(view, uri.c_str());
    if (settings.visible) gtk_widget_show(GTK_WIDGET(window));
}

WebWindow::~WebWindow() {
    // The bridge goes first, while the view it was attached to still exists.
    page_bridge.reset();
    if (window) {
        gtk_widget_destroy(GTK_WIDGET(window));
        g_object_unref(window);
    }
}

std::expected<void, std::string> WebWindow::show() {
    // The window is shown when the main thread runs the task, after requests posted earlier.
    main_thread.post([this] { gtk_widget_show(GTK_WIDGET(window)); });
    return {};
}

std::expected<void, std::string> WebWindow::hide() {
    main_thread.post([this] { gtk_widget_hide(GTK_WIDGET(window)); });
    return {};
}

std::expected<void, std::string> WebWindow::unminimize() {
    main_thread.post([this] { gtk_window_deiconify(window); });
    return {};
}

std::expected<void, std::string> WebWindow::set_focus() {
    main_thread.post([this] {
        // The time of the request that caused it, so the window manager's focus stealing
        // prevention lets a tray click or a second launch bring the window forward.
        gtk_window_present_with_time(window, gtk_get_current_event_time());
    });
    return {};
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Without a handler, FALSE lets GTK close the window. prevent_close refers to a local
    // variable, so only a call made during on_event counts. Calling it makes the handler return
    // TRUE, which stops the close.
    if (!self->on_event) return FALSE;
    bool prevented = false;
    WindowEvent event{.kind = WindowEvent::Kind::CloseRequested, .prevent_close = [&prevented] { prevented = true; }};
    self->on_event(*self, event);
    return prevented ? TRUE : FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Only the app's own page addresses go ahead; every other navigation is logged and
            // ignored.
            if (uri && is_own_page_uri(uri)) return FALSE;  // the default: go ahead
            logger().warn("refused to navigate to {}", uri ? uri : "an address without a name");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Requests for new windows are ignored, as on_create also refuses them.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        // Every other kind of decision gets WebKit's default.
        default:
            return FALSE;
    }
}

// A null view tells WebKit that no new view was made.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // No new windows, whatever the page asks.
    return nullptr;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Once a new document is committed, the listeners registered by the old page are forgotten.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(data)->page_bridge->forget_listeners();
}

}  // namespace qv::app::shell
