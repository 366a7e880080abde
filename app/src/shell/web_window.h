#pragma once
// A window of the configuration: a GtkWindow holding the web view that shows our page. Its
// requests may come from any thread and are carried out on the main thread, in order.

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/config.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/main_thread.h"
#include "shell/shell.h"

namespace qv::app::shell {

class WebWindow final : public Window {
public:
    // Main thread. Creates the window hidden, with its web view, and starts loading the page.
    WebWindow(MainThread& main_thread, const config::WindowSettings& settings, WebKitWebContext* context,
              std::span<const std::uint8_t> icon_rgba, int icon_width, int icon_height, BridgeHooks hooks,
              WindowEventHandler on_event);
    ~WebWindow() override;

    std::string label() const override { return settings.label; }
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> hide() override;
    std::expected<void, std::string> unminimize() override;
    std::expected<void, std::string> set_focus() override;

    GtkWindow* gtk_window() const { return window; }
    WebKitWebView* web_view() const { return view; }
    Bridge& bridge() { return *page_bridge; }

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

    MainThread& main_thread;
    const config::WindowSettings settings;
    WindowEventHandler on_event;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<Bridge> page_bridge;
};

}  // namespace qv::app::shell
