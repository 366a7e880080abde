/*
 * Implements the shell's App on top of a GtkApplication. The constructor stores the builder's
 * parts, runs the state registrations and connects the startup and command-line signals. run
 * starts the GTK loop. Startup creates the web context and windows and then calls setup, and
 * remote launches reach the single-instance handler. Calls that must touch GTK from another thread
 * go through on_main, which blocks until the main thread answers. windows_ready gates window
 * lookup and events until every window exists.
 */
#include "shell/shell_app.h"

#include <cstdio>
#include <future>

#include <qv/log.h>
#include <qv/text.h>

#include "shell/folder_dialog.h"
#include "shell/opener.h"
#include "shell/page_scheme.h"
#include "shell/process.h"
#include "shell/theme.h"

#ifdef QV_HAVE_TRAY
#include "shell/tray/tray.h"
#endif

namespace qv::app::shell {

ShellApp::ShellApp(config::Config config, Builder::Parts builder_parts, GtkApplication* gtk_application)
    : configuration(std::move(config)), parts(std::move(builder_parts)), application(gtk_application),
      main_thread(g_main_context_default()) {
    // Start with the computer exists only when the autostart plug-in gave launcher arguments;
    // otherwise the autostart calls answer an error.
    if (parts.autostart_arguments)
        autostart.emplace(AutostartEntry{.identifier = configuration.identity.identifier,
                                         .name = configuration.identity.product_name,
                                         .comment = configuration.identity.description,
                                         .arguments = *parts.autostart_arguments});
    // Each registration runs once, here, so managed state exists before setup; clearing drops the
    // captured pointers.
    for (auto& registration : parts.registrations) registration(*this);
    parts.registrations.clear();
    g_signal_connect(application, "startup", G_CALLBACK(&ShellApp::on_startup), this);
    g_signal_connect(application, "command-line", G_CALLBACK(&ShellApp::on_command_line), this);
}

ShellApp::~ShellApp() {
    // Windows are destroyed before the web context and application they were created with are
    // released.
    windows.clear();
    if (web_context) g_object_unref(web_context);
    g_object_unref(application);
}

template <typename F>
auto ShellApp::on_main(F work) -> decltype(work()) {
    // On the main thread the work runs directly; waiting on the future there could block the very
    // loop that drains the queue.
    if (main_thread.on_main_thread()) return work();
    std::promise<decltype(work())> done;
    auto result = done.get_future();
    // The captured references stay valid because the caller waits on the future below until the
    // work has run.
    main_thread.post([&] { done.set_value(work()); });
    return result.get();
}

void ShellApp::run() {
    std::vector<std::string> args = process_arguments();
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // g_application_run's status becomes the exit code; end_process keeps run from ever returning.
    const int status = g_application_run(G_APPLICATION(application), static_cast<int>(args.size()), argv.data());
    end_process(status);
}

BridgeHooks ShellApp::bridge_hooks(const std::string& label) {
    BridgeHooks hooks{.app = this, .version = configuration.identity.version_text, .invoke = parts.invoke, .pick_folder = {}};
    if (parts.folder_dialog)
        hooks.pick_folder = [this, label](const std::string& title, std::shared_ptr<Reply> reply) {
            const auto found = windows.find(label);
            pick_folder(found == windows.end() ? nullptr : found->second->gtk_window(), title, std::move(reply));
        };
    return hooks;
}

void ShellApp::create_windows() {
    // The first window's theme sets the dark preference for the whole GTK process; with no windows
    // the desktop's choice applies.
    const auto theme = configuration.windows.empty() ? config::Theme::Desktop : configuration.windows.front().theme;
    const bool dark = theme == config::Theme::Dark || (theme == config::Theme::Desktop && desktop_prefers_dark());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);

    // The page keeps nothing between runs, so its web context writes nothing to disk.
    web_context = webkit_web_context_new_ephemeral();
    // The web process runs the page's script: in bubblewrap's sandbox it sees no home folder and
    // reaches the bus only through a filtering proxy. Set before the first web view starts it.
    webkit_web_context_set_sandbox_enabled(web_context, TRUE);
    register_page_scheme(web_context, configuration.page_files, configuration.content_security_policy);
    for (const auto& settings : configuration.windows) {
        auto window = std::make_unique<WebWindow>(main_thread, settings, web_context, configuration.icons.window_rgba,
                                                  configuration.icons.window_width,
                                                  configuration.icons.window_height, bridge_hooks(settings.label),
                                                  parts.window_event);
        gtk_application_add_window(application, window->gtk_window());
        windows.emplace(settings.label, std::move(window));
    }
    // Set only after every window is in the map, so window() and emit() see either none of them or
    // all.
    windows_ready = true;
}

void ShellApp::on_startup(GApplication* gapplication, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    // The program lives in the tray; a hidden window must not end it.
    g_application_hold(gapplication);
    self->create_windows();
    if (!self->parts.setup) return;
    auto outcome = self->parts.setup(*self);
    if (!outcome) {
        // The error may quote a path or the environment: it reaches the terminal printable, like
        // every log record.
        std::fprintf(stderr, "%s could not start: setup failed: %s\n", self->configuration.identity.product_name.c_str(),
                     core::printable_text(outcome.error()).c_str());
        end_process(1);
    }
}

int ShellApp::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    // The primary instance's own command line is ignored; only a second launch forwarded over the
    // bus reaches the handler, and a null working directory is passed as empty.
    if (!g_application_command_line_get_is_remote(command_line)) return 0;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    // Both the optional and the function inside it must be set.
    if (self->parts.single_instance && *self->parts.single_instance)
        (*self->parts.single_instance)(*self, args, cwd ? cwd : "");
    return 0;
}

std::string ShellApp::version() const { return configuration.identity.version_text; }

Window* ShellApp::window(std::string_view label) {
    if (!windows_ready) return nullptr;
    const auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
}

bool ShellApp::emit(std::string_view event, std::string payload_json) {
    if (!windows_ready || windows.empty()) return false;
    // Delivery happens later on the main thread, so true means queued for every window, not
    // delivered; the event name is copied because the view may not outlive the call.
    main_thread.post([this, event = std::string(event), payload = std::move(payload_json)] {
        for (auto& [label, window] : windows) window->bridge().emit(event, payload);
    });
    return true;
}

std::expected<std::shared_ptr<Menu>, std::string> ShellApp::create_menu(std::vector<MenuItem> items) {
#ifdef QV_HAVE_TRAY
    return tray::create_menu(std::move(items));
#else
    (void)items;
    return std::unexpected(std::string("this build has no tray"));
#endif
}

std::expected<void, std::string> ShellApp::build_tray_icon(TrayIconOptions options) {
#ifdef QV_HAVE_TRAY
    return on_main([this, &options]() -> std::expected<void, std::string> {
        // The id is copied first because options is moved into the tray; an icon whose id is
        // already in the map replaces the old one.
        const std::string id = options.id;
        auto icon = tray::create_tray_icon(std::move(options), *this);
        if (!icon) return std::unexpected(icon.error());
        std::lock_guard lock(trays_mutex);
        trays[id] = std::move(*icon);
        return {};
    });
#else
    (void)options;
    return std::unexpected(std::string("this build has no tray"));
#endif
}

TrayIcon* ShellApp::tray_by_id(std::string_view id) {
    std::lock_guard lock(trays_mutex);
    const auto found = trays.find(id);
    return found == trays.end() ? nullptr : found->second.get();
}

std::expected<void, std::string> ShellApp::open_url(const std::string& url) {
    if (!parts.opener) return std::unexpected(std::string("the opener is not set up"));
    // The browser is launched on the main thread; the caller waits for the result.
    return on_main([&url] { return open_in_browser(url); });
}

std::expected<bool, std::string> ShellApp::autostart_enabled() {
    if (!autostart) return std::unexpected(std::string("start with the computer is not set up"));
    return autostart->is_enabled();
}

std::expected<void, std::string> ShellApp::set_autostart(bool enabled) {
    if (!autostart) return std::unexpected(std::string("start with the computer is not set up"));
    return enabled ? autostart->enable() : autostart->disable();
}

std::expected<void, std::string> ShellApp::spawn(std::function<void()> task) { return pool.spawn(std::move(task)); }

void ShellApp::exit(int code) { end_process(code); }

void ShellApp::release_bus_name(void* data) {
    // The new image claims the name at once; the old one gives it up before the exec instead of
    // leaving the bus to notice the closed connection.
    auto* self = static_cast<ShellApp*>(data);
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(self->application));
    const gchar* id = g_application_get_application_id(G_APPLICATION(self->application));
    // Nothing is released without a bus connection or an id, or when the application runs
    // non-unique and so holds no name.
    if (!bus || !id || (g_application_get_flags(G_APPLICATION(self->application)) & G_APPLICATION_NON_UNIQUE)) return;
    // Waits at most 2000 ms and drops the answer; the flush makes sure the request has left before
    // the exec.
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// release_bus_name runs after the logs are flushed, just before exec.
void ShellApp::restart() { restart_process(&ShellApp::release_bus_name, this); }

}  // namespace qv::app::shell
