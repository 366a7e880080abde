// The shell in a real window under Xvfb (started by gui_test.sh). Two modes:
//
//   gui_test bridge <screenshot.png>   a test page drives the bridge: answers, the shell's
//                                      rejection texts, 100 events from another thread in order,
//                                      refused shell commands, navigation, new windows and a frame
//                                      of another origin; then the window must not be blank.
//   gui_test page <screenshot.png>     the real embedded page under its policy; its first render
//                                      must fill the window (a blank view is the fault caught).
//
// The process ends through App::exit: 0 when every check held, 1 with the failures on stderr.

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <qv/log.h>

#include "config/config.h"
#include "shell/app.h"
#include "shell/page_server.h"
#include "shell/shell.h"
#include "shell/web_window.h"

namespace qv::app::config::embedded {
extern const std::span<const PageFile> bridge_test_page;
}

namespace {

using namespace qv::app;
using nlohmann::json;

constexpr const char* tricky = "ünï \"q\" </script> \u2028 \\ end";

struct Checks {
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<bool> frame_reached{false};
    std::atomic<bool> shell_command_leaked{false};
    std::atomic<bool> reported{false};
    std::atomic<bool> other_scheme_loaded{false};
    json echoed_args;

    void expect(bool ok, const std::string& what) {
        if (ok) return;
        std::lock_guard lock(mutex);
        failures.push_back(what);
    }
    template <typename A, typename B>
    void expect_eq(const A& actual, const B& expected, const std::string& what) {
        const json a = actual;
        const json b = expected;
        expect(a == b, what + ": got " + a.dump() + ", expected " + b.dump());
    }
};

Checks checks;

shell::WebWindow& main_window(App& app) {
    auto* window = dynamic_cast<shell::WebWindow*>(app.window("main"));
    if (!window) {
        std::fprintf(stderr, "FAILED: no window \"main\"\n");
        app.exit(1);
    }
    return *window;
}

// The centre of the window in a screenshot: the colour the page painted there.
std::optional<std::array<int, 3>> centre_colour(const std::string& file) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return std::nullopt;
    const auto image = decode_png({reinterpret_cast<const std::uint8_t*>(contents), length});
    g_free(contents);
    if (!image || image->width == 0) return std::nullopt;
    const std::size_t at = (static_cast<std::size_t>(image->height / 2) * image->width + image->width / 2) * 4;
    return std::array<int, 3>{image->rgba[at], image->rgba[at + 1], image->rgba[at + 2]};
}

bool near(const std::array<int, 3>& colour, const std::array<int, 3>& wanted) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(colour[i] - wanted[i]) > 12) return false;
    return true;
}

struct Screenshot {
    App* app;
    std::string file;
    std::array<int, 3> wanted;
    bool wait_for_report = false;
    int attempts = 0;
};

// Takes screenshots until the page's colour shows at the centre: painting follows the page's
// scripts by a frame or two. Gives up after 300 tries (a minute: a loaded machine starts the web process slowly).
gboolean take_screenshot(gpointer data) {
    auto* shot = static_cast<Screenshot*>(data);
    if (shot->wait_for_report && !checks.reported) {
        if (++shot->attempts < 300) return G_SOURCE_CONTINUE;
        std::fprintf(stderr, "FAILED: the test page never reported\n");
        shot->app->exit(1);
    }
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(main_window(*shot->app).gtk_window()));
    const std::string id = std::to_string(gdk_x11_window_get_xid(gdk_window));
    gchar* argv[] = {const_cast<gchar*>("import"), const_cast<gchar*>("-window"), const_cast<gchar*>(id.c_str()),
                     const_cast<gchar*>(shot->file.c_str()), nullptr};
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                                  &status, nullptr);
    const auto colour = ran && status == 0 ? centre_colour(shot->file) : std::nullopt;
    if (colour && near(*colour, shot->wanted)) {
        std::fprintf(stderr, "screenshot %s: centre %d,%d,%d after %d tries\n", shot->file.c_str(), (*colour)[0],
                     (*colour)[1], (*colour)[2], shot->attempts + 1);
        std::lock_guard lock(checks.mutex);
        const int code = checks.failures.empty() ? 0 : 1;
        for (const auto& failure : checks.failures) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
        shot->app->exit(code);
    }
    if (++shot->attempts >= 300) {
        std::fprintf(stderr, "FAILED: the window stayed blank: centre %s\n",
                     colour ? json(*colour).dump().c_str() : "unreadable");
        for (const auto& failure : checks.failures) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
        shot->app->exit(1);
    }
    return G_SOURCE_CONTINUE;
}

void judge(App& app, const json& report) {
    const json& r = report["results"];
    checks.expect_eq(report["tricky"], tricky, "the page's text arrived intact");
    checks.expect_eq(r["version"], json{{"ok", true}, {"value", app.version()}}, "shell:version");
    checks.expect_eq(r["echo"]["value"], checks.echoed_args, "test:echo resolves with its JSON");
    checks.expect_eq(checks.echoed_args["text"], tricky, "the arguments' text");
    checks.expect_eq(r["fail"], json{{"ok", false}, {"error", std::string("it failed: ") + tricky}, {"type", "string"}},
                     "a rejection is the plain string");
    checks.expect_eq(r["unknown"]["error"], missing_command_text("test:unknown"), "a command no handler takes");
    checks.expect_eq(r["shell_other"]["error"], missing_command_text("shell:open"), "a shell command outside the three");
    checks.expect(!checks.shell_command_leaked, "a shell: command reached the program's handler");
    checks.expect_eq(r["bad_listen"]["error"], bad_argument_text("shell:listen", "event", "an event name"),
                     "shell:listen without an event");
    checks.expect_eq(r["missing_state"]["error"], missing_state_text("shell:pick_folder", "FolderDialog"),
                     "the folder dialog without its plug-in");
    checks.expect_eq(r["raw_handler_visible"], false, "the raw message handler is out of the page's reach");
    checks.expect(r["listen"]["ok"] == true && r["listen"]["value"].is_number(), "shell:listen answers an event id");
    std::vector<int> in_order(100);
    for (int i = 0; i < 100; ++i) in_order[i] = i;
    checks.expect_eq(r["events"], in_order, "100 events in the order emitted");
    checks.expect_eq(r["event_names"], std::vector<std::string>{"tick"}, "the event's name");
    checks.expect_eq(r["event_ids"], std::vector<json>{r["listen"]["value"]}, "the event id of the subscription");
    checks.expect_eq(r["event_texts_intact"], true, "payload texts");
    checks.expect_eq(r["window_open"], true, "window.open is refused");
    const json& frame = r["frame"];
    checks.expect_eq(frame["bridge"], "undefined", "the frame has no bridge");
    checks.expect_eq(frame["handler"], false, "the frame sees no message handler");
    checks.expect_eq(frame["parent_bridge"], "blocked", "the frame cannot reach the page's bridge");
    checks.expect_eq(frame["parent_document"], "blocked", "the frame cannot reach the page's document");
    checks.expect_eq(frame["posted"], false, "the frame cannot post to the handler");
    checks.expect(!checks.frame_reached, "a call from the frame reached the program");
    checks.expect(!checks.other_scheme_loaded, "a frame of another scheme was loaded");

    const gchar* uri = webkit_web_view_get_uri(main_window(app).web_view());
    checks.expect(uri && shell::is_own_page_uri(uri), std::string("the page navigated away to ") + (uri ? uri : "?"));
}

// A second scheme with the test page's frame files: the page's frame of it must never load.
void serve_other_origin(WebKitURISchemeRequest* request, gpointer) {
    checks.other_scheme_loaded = true;
    auto response = shell::serve_page(config::embedded::bridge_test_page, "", webkit_uri_scheme_request_get_path(request));
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer text) { delete static_cast<std::string*>(text); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    const std::string mime(response->mime_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), mime.c_str());
    g_bytes_unref(bytes);
    g_object_unref(stream);
}

bool bridge_commands(App& app, Invocation& invocation) {
    const std::string& command = invocation.command;
    if (command.starts_with("shell:")) checks.shell_command_leaked = true;
    if (command == "test:echo") {
        checks.echoed_args = invocation.args;
        invocation.reply->resolve(invocation.args.dump());
        return true;
    }
    if (command == "test:fail") {
        invocation.reply->reject(std::string("it failed: ") + tricky);
        return true;
    }
    if (command == "test:from_frame") {
        checks.frame_reached = true;
        invocation.reply->resolve("null");
        return true;
    }
    if (command == "test:emit") {
        const int count = invocation.args.value("count", 0);
        const std::string text = invocation.args.value("text", "");
        invocation.reply->resolve("null");
        // From another thread, as the worker publishes: the shell carries them over in order.
        app.spawn([&app, count, text] {
            for (int i = 0; i < count; ++i) {
                const bool sent = app.emit("tick", json{{"n", i}, {"text", text}}.dump());
                checks.expect(sent, "emit " + std::to_string(i) + " was not handed to the page");
            }
        });
        return true;
    }
    if (command == "test:report") {
        invocation.reply->resolve("null");
        judge(app, invocation.args);
        checks.reported = true;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s bridge|page <screenshot.png>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    qv::log::init("info", "never");

    auto configuration = config::build();
    if (!configuration) {
        std::fprintf(stderr, "FAILED: %s\n", configuration.error().c_str());
        return 1;
    }
    configuration->identity.identifier = "net.tavik.quorvantile.guitest";
    std::array<int, 3> wanted{};
    shell::Builder builder;
    builder.single_instance([](App&, const std::vector<std::string>&, const std::string&) {});
    if (mode == "bridge") {
        configuration->page_files = config::embedded::bridge_test_page;
        // The page's own policy; the sandboxed frame's origin is opaque, so its script is let in
        // by scheme, and the frame of the second scheme is left to the navigation check.
        static const std::string policy =
            std::string(configuration->content_security_policy) + "; script-src 'self' qv:; frame-src 'self' qv-other:";
        configuration->content_security_policy = policy;
        wanted = {0x2e, 0x7d, 0x32};
        builder.invoke_handler(bridge_commands);
    } else {
        // Before its first status the real page shows its dark canvas.
        wanted = {0x0f, 0x0e, 0x0d};
        builder.folder_dialog();
    }

    auto* shot = new Screenshot{nullptr, argv[2], wanted, mode == "bridge"};
    builder.setup([shot](App& app) -> std::expected<void, std::string> {
        shot->app = &app;
        WebKitWebContext* context = webkit_web_view_get_context(main_window(app).web_view());
        webkit_web_context_register_uri_scheme(context, "qv-other", serve_other_origin, nullptr, nullptr);
        if (auto shown = app.window("main")->show(); !shown) return std::unexpected(shown.error());
        g_timeout_add(200, take_screenshot, shot);
        return {};
    });
    auto application = builder.build(std::move(*configuration));
    if (!application) {
        std::fprintf(stderr, "FAILED: %s\n", application.error().c_str());
        return 1;
    }
    (*application)->run();
}
