// The Builder: collects the plug-ins and handlers, then makes the GtkApplication and the App.

#include <glib.h>
#include <stdlib.h>
#include <gtk/gtk.h>

#include <qv/log.h>

#include "shell/builder_parts.h"
#include "shell/shell.h"
#include "shell/shell_app.h"

namespace qv::app::shell {

namespace {

// The updater's settings as the configuration gives them: every endpoint https, the key the
// Base64 of a two-line minisign public key file.
std::expected<void, std::string> check_updater(const config::Updater& updater) {
    if (updater.endpoints.empty()) return std::unexpected(std::string("the updater has no endpoint"));
    for (const auto& endpoint : updater.endpoints)
        if (!endpoint.starts_with("https://"))
            return std::unexpected("the updater's endpoint " + endpoint + " is not an https address");
    const std::string& key = updater.public_key;
    if (key.size() != 152 || key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                                 std::string::npos)
        return std::unexpected(std::string("the updater's public key is not the Base64 of a minisign key file"));
    gsize length = 0;
    guchar* decoded = g_base64_decode(key.c_str(), &length);
    const std::string text(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    const auto newline = text.find('\n');
    if (newline == std::string::npos || !text.starts_with("untrusted comment:") || !text.ends_with("\n"))
        return std::unexpected(std::string("the updater's public key is not a minisign key file"));
    return {};
}

bool session_bus_available() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        qv::log::target("quorvantile_shell").warn("no session bus ({}): a second start will not find this one",
                                                  error ? error->message : "unknown");
        g_clear_error(&error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

}  // namespace

Builder::Builder() : parts(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::single_instance(SecondInstanceHandler on_second_instance) {
    parts->single_instance = std::move(on_second_instance);
    return *this;
}

Builder& Builder::autostart(std::vector<std::string> launcher_args) {
    parts->autostart_arguments = std::move(launcher_args);
    return *this;
}

Builder& Builder::folder_dialog() {
    parts->folder_dialog = true;
    return *this;
}

Builder& Builder::opener() {
    parts->opener = true;
    return *this;
}

Builder& Builder::updater() {
    parts->updater = true;
    return *this;
}

Builder& Builder::setup(SetupHandler handler) {
    parts->setup = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    parts->window_event = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    parts->invoke = std::move(handler);
    return *this;
}

void Builder::add_registration(std::function<void(App&)> registration) {
    parts->registrations.push_back(std::move(registration));
}

std::expected<std::unique_ptr<Application>, std::string> Builder::build(config::Config configuration) {
    if (!parts) return std::unexpected(std::string("the builder was used already"));
    if (parts->updater)
        if (auto checked = check_updater(configuration.updater); !checked) return std::unexpected(checked.error());
    const std::string& id = configuration.identity.identifier;
    if (!g_application_id_is_valid(id.c_str()))
        return std::unexpected("\"" + id + "\" is not a valid application identifier");
    if (configuration.windows.empty()) return std::unexpected(std::string("the configuration has no window"));

    // WebKit's DMA-BUF renderer doubles the web process's private memory (measured hidden after a
    // minute: 136 MB against 62 MB) and paints its first frame later under software GL; the page
    // is one small document, so the shared-memory path serves it. A user's own setting stands.
    // Set here, before WebKit starts any thread or process.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // Either variable makes WebKit listen for a remote inspector, which can run script in the page
    // and so call every command. One inherited from a developer's shell or a launcher must not
    // open the program to whoever reaches that port, so neither survives, in any build.
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    unsetenv("WEBKIT_INSPECTOR_SERVER");

    // Without a bus there is no guard to hold; the program still runs, alone.
    const bool unique = parts->single_instance.has_value() && session_bus_available();
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                      (unique ? 0 : G_APPLICATION_NON_UNIQUE));
    GtkApplication* application = gtk_application_new(id.c_str(), flags);
    if (!application) return std::unexpected("the application " + id + " could not be created");
    auto app = std::make_unique<ShellApp>(std::move(configuration), std::move(*parts), application);
    parts.reset();
    return app;
}

}  // namespace qv::app::shell
