// The shell in a real window under Xvfb (started by gui_test.sh):
//
//   gui_test bridge <artifacts>   a test page drives the bridge: answers, the shell's rejection
//                                 texts, 100 events from another thread in order, refused shell
//                                 commands, navigation, new windows and frames of other origins;
//                                 then the window must not be blank, and no remote inspector
//                                 listens though the environment asked for one.
//   gui_test page <artifacts>     the real embedded page under its policy: its first render fills
//                                 the window (a blank view is the fault caught), the web process
//                                 runs in bubblewrap, the minimum size holds, a close request
//                                 reaches the handler, which hides.
//   gui_test instance             a second start hands its arguments and working directory to
//                                 this one and ends with 0.
//   gui_test folder <artifacts>   the page's folder chooser: folder mode, the page's title, the
//                                 chosen path (spaces, quotes, non-ASCII) or null when cancelled.
//   gui_test dark                 a settings portal that prefers dark makes the window dark (the
//                                 page mode checks the light default without one).
//   gui_test restart --keep-me    a restart starts the program anew with the same arguments, and
//                                 the new image is the running instance.
//   gui_test setup-fail           a failing setup ends the process with the shell's message.
//
// The process ends through App::exit: 0 when every check held, 1 with the failures on stderr.

#include <arpa/inet.h>
#include <gdk/gdkx.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gio/gio.h>
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <filesystem>
#include <functional>
#include <thread>
#include <sys/wait.h>
#include <vector>

#include <nlohmann/json.hpp>
#include <qv/log.h>

#include "config/config.h"
#include "shell/app.h"
#include "shell/page_server.h"
#include "shell/process.h"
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
    std::atomic<bool> second_instance_seen{false};
    std::atomic<int> close_requests{0};
    std::vector<json> folder_answers;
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
        // Ends here: the caller would use the window it was not given.
        std::fprintf(stderr, "FAILED: no window \"main\"\n");
        std::exit(1);
    }
    return *window;
}

// What a screenshot shows: the colour at the centre, and every colour (for a mark elsewhere).
struct Picture {
    std::array<int, 3> centre;
    std::vector<std::uint8_t> rgba;
};

std::optional<Picture> read_picture(const std::string& file) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return std::nullopt;
    auto image = decode_png({reinterpret_cast<const std::uint8_t*>(contents), length});
    g_free(contents);
    if (!image || image->width == 0) return std::nullopt;
    const std::size_t at = (static_cast<std::size_t>(image->height / 2) * image->width + image->width / 2) * 4;
    return Picture{{image->rgba[at], image->rgba[at + 1], image->rgba[at + 2]}, std::move(image->rgba)};
}

bool near(const std::array<int, 3>& colour, const std::array<int, 3>& wanted) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(colour[i] - wanted[i]) > 12) return false;
    return true;
}

// Takes a screenshot of the window into `file`.
std::optional<Picture> screenshot(App& app, const std::string& file) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(main_window(app).gtk_window()));
    if (!gdk_window) return std::nullopt;
    const std::string id = std::to_string(gdk_x11_window_get_xid(gdk_window));
    gchar* argv[] = {const_cast<gchar*>("import"), const_cast<gchar*>("-window"), const_cast<gchar*>(id.c_str()),
                     const_cast<gchar*>(file.c_str()), nullptr};
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                                  &status, nullptr);
    return ran && status == 0 ? read_picture(file) : std::nullopt;
}

// The test's steps, run one after the other from a timer on the main loop. A step answers true
// when it is done; one that is not done after 300 polls (a minute: a loaded machine starts the
// web process slowly) fails the test.
struct Steps {
    App* app = nullptr;
    std::vector<std::pair<std::string, std::function<bool(App&)>>> steps;
    std::size_t current = 0;
    int polls = 0;

    void finish(int code) {
        std::lock_guard lock(checks.mutex);
        for (const auto& failure : checks.failures) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
        app->exit(checks.failures.empty() ? code : 1);
    }

    static gboolean poll(gpointer data) {
        auto* self = static_cast<Steps*>(data);
        if (self->current == self->steps.size()) self->finish(0);
        auto& [name, step] = self->steps[self->current];
        if (step(*self->app)) {
            ++self->current;
            self->polls = 0;
        } else if (++self->polls >= 300) {
            checks.expect(false, "step \"" + name + "\" never completed");
            self->finish(1);
        }
        return G_SOURCE_CONTINUE;
    }
};

bool shows(const Picture& picture, const std::array<int, 3>& colour) {
    for (std::size_t at = 0; at + 3 < picture.rgba.size(); at += 4)
        if (near({picture.rgba[at], picture.rgba[at + 1], picture.rgba[at + 2]}, colour)) return true;
    return false;
}

// A step that screenshots until the page's colour shows at the centre and, when given, a mark's
// colour somewhere: painting follows the page's scripts by a frame or two.
std::function<bool(App&)> screenshot_step(std::string file, std::array<int, 3> centre,
                                          std::optional<std::array<int, 3>> mark = std::nullopt) {
    return [file, centre, mark](App& app) {
        const auto picture = screenshot(app, file);
        if (!picture || !near(picture->centre, centre) || (mark && !shows(*picture, *mark))) return false;
        std::fprintf(stderr, "screenshot %s: centre %d,%d,%d\n", file.c_str(), picture->centre[0], picture->centre[1],
                     picture->centre[2]);
        return true;
    };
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

// A loopback port that nothing listens on at the moment it is asked for.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool listens(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Both inspector variables, each with a port of its own, as a developer's shell could pass them on.
std::vector<std::pair<std::string, int>> ask_for_inspectors() {
    std::vector<std::pair<std::string, int>> asked;
    for (const char* name : {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"}) {
        const int port = free_loopback_port();
        setenv(name, ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
        asked.emplace_back(name, port);
    }
    return asked;
}

struct ProcessEntry {
    int parent = 0;
    std::string program;  // the first argument
};

std::map<int, ProcessEntry> processes() {
    std::map<int, ProcessEntry> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        gchar* stat = nullptr;
        gchar* cmdline = nullptr;
        gsize length = 0;
        if (g_file_get_contents((entry.path() / "stat").c_str(), &stat, nullptr, nullptr) &&
            g_file_get_contents((entry.path() / "cmdline").c_str(), &cmdline, &length, nullptr)) {
            // The parent follows the command name, which is in parentheses and may hold spaces.
            const char* after_name = std::strrchr(stat, ')');
            int parent = 0;
            if (after_name && std::sscanf(after_name + 1, " %*c %d", &parent) == 1)
                found[std::stoi(name)] = {parent, length ? std::string(cmdline) : std::string()};
        }
        g_free(stat);
        g_free(cmdline);
    }
    return found;
}

// Whether a web process started by this program runs inside bubblewrap.
bool web_process_is_sandboxed() {
    const auto all = processes();
    const auto descends_from_us = [&](int pid) {
        for (int at = pid; at > 1;) {
            if (at == getpid()) return true;
            const auto found = all.find(at);
            if (found == all.end()) return false;
            at = found->second.parent;
        }
        return false;
    };
    for (const auto& [pid, entry] : all) {
        if (!entry.program.ends_with("/WebKitWebProcess") || !descends_from_us(pid)) continue;
        const auto parent = all.find(entry.parent);
        if (parent != all.end() && parent->second.program.ends_with("/bwrap")) return true;
    }
    return false;
}

std::vector<json> folder_answers() {
    std::lock_guard lock(checks.mutex);
    return checks.folder_answers;
}

bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// A settings portal on the test's bus that says "prefer dark", served from a thread of its own
// (the shell asks it synchronously from the main thread).
void start_dark_portal() {
    static std::mutex mutex;
    static std::condition_variable ready_signal;
    static bool ready = false;
    std::thread([] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        static const char* xml =
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer) {
                const gchar* ns = nullptr;
                const gchar* key = nullptr;
                g_variant_get(parameters, "(&s&s)", &ns, &key);
                const bool asked = g_str_equal(ns, "org.freedesktop.appearance") && g_str_equal(key, "color-scheme");
                g_dbus_method_invocation_return_value(invocation,
                                                      g_variant_new("(v)", g_variant_new_uint32(asked ? 1 : 0)));
            },
            nullptr, nullptr, {}};
        if (bus && node)
            g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                              nullptr, nullptr, nullptr);
        GVariant* owned = bus ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "RequestName",
                                                            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                                                            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)
                              : nullptr;
        if (owned) g_variant_unref(owned);
        {
            std::lock_guard lock(mutex);
            ready = true;
        }
        ready_signal.notify_all();
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
    }).detach();
    std::unique_lock lock(mutex);
    ready_signal.wait(lock, [] { return ready; });
}

// As the page asks for a game folder: the options frozen, the answer handed back to the test.
void ask_for_folder(App& app) {
    const char* script =
        "{ const options = Object.freeze({ directory: true, title: 'Choose your World of Warcraft folder' });"
        "  window.__quorvantile.invoke('shell:pick_folder', options).then("
        "    (answer) => window.__quorvantile.invoke('test:folder', { answer }),"
        "    (error) => window.__quorvantile.invoke('test:folder', { error })); }";
    webkit_web_view_evaluate_javascript(main_window(app).web_view(), script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

// The folder chooser once it shows, checked for the page's title and folder mode.
GtkFileChooser* visible_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialog = GTK_WIDGET(item->data);
    g_list_free(windows);
    if (!dialog) return nullptr;
    checks.expect_eq(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose your World of Warcraft folder", "the title");
    checks.expect(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                  "the chooser is in folder mode");
    return GTK_FILE_CHOOSER(dialog);
}

// Picks the folder: the chooser changes folders on its own time, so the answer waits for it.
bool choose(const std::string& folder) {
    GtkFileChooser* chooser = visible_chooser();
    if (!chooser) return false;
    gchar* current = gtk_file_chooser_get_filename(chooser);
    const bool there = current && folder == current;
    g_free(current);
    if (!there) {
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        return false;
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return true;
}

bool cancel() {
    GtkFileChooser* chooser = visible_chooser();
    if (!chooser) return false;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return true;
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s bridge|page <artifacts-dir> | instance | setup-fail\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string artifacts = argc > 2 ? argv[2] : ".";
    qv::log::init("info", "never");

    auto configuration = config::build();
    if (!configuration) {
        std::fprintf(stderr, "FAILED: %s\n", configuration.error().c_str());
        return 1;
    }
    configuration->identity.identifier = "net.tavik.quorvantile.guitest";
    auto* steps = new Steps;
    shell::Builder builder;
    builder.single_instance([](App&, const std::vector<std::string>& args, const std::string& cwd) {
        checks.expect_eq(args.size() >= 2 ? args[1] : "", "instance-second", "the second start's arguments");
        checks.expect_eq(args.size() >= 3 ? args[2] : "", "--hidden", "the second start's arguments");
        checks.expect_eq(cwd, "/", "the second start's working directory");
        checks.second_instance_seen = true;
    });
    builder.on_window_event([](qv::app::Window& window, const WindowEvent& event) {
        if (event.kind != WindowEvent::Kind::CloseRequested) return;
        checks.close_requests++;
        (void)window.hide();
        event.prevent_close();
    });

    if (mode == "bridge") {
        configuration->page_files = config::embedded::bridge_test_page;
        // The page's own policy; the sandboxed frame's origin is opaque, so its script is let in
        // by scheme, and the frame of the second scheme is left to the navigation check.
        static const std::string policy =
            std::string(configuration->content_security_policy) + "; script-src 'self' qv:; frame-src 'self' qv-other:";
        configuration->content_security_policy = policy;
        builder.invoke_handler(bridge_commands);
        const auto inspectors = ask_for_inspectors();
        steps->steps = {
            {"the page reports", [](App&) { return checks.reported.load(); }},
            {"screenshot", screenshot_step(artifacts + "/bridge-760x640.png", {0x2e, 0x7d, 0x32})},
            {"no remote inspector", [inspectors](App&) {
                 for (const auto& [name, port] : inspectors) {
                     checks.expect(!listens(port), name + " opened a remote inspector");
                     checks.expect(!std::getenv(name.c_str()), name + " is still set");
                 }
                 return true;
             }},
        };
    } else if (mode == "page") {
        builder.folder_dialog();
        // Before its first status the real page shows its dark canvas.
        const std::array<int, 3> canvas{0x0f, 0x0e, 0x0d};
        // The product name in the header, in the accent colour: the page's script has rendered.
        const std::array<int, 3> accent{0xe3, 0xb7, 0x5c};
        steps->steps = {
            {"without a portal the theme stays light", [](App&) {
                 checks.expect(!prefers_dark(), "dark without a portal");
                 return true;
             }},
            {"screenshot at 760 x 640", screenshot_step(artifacts + "/page-760x640.png", canvas, accent)},
            {"the web process runs in the sandbox", [](App&) {
                 checks.expect(web_process_is_sandboxed(), "no web process of this program runs under bwrap");
                 return true;
             }},
            {"shrink", [](App& app) {
                 gtk_window_resize(main_window(app).gtk_window(), 100, 100);
                 return true;
             }},
            {"the minimum size holds", [](App& app) {
                 GtkAllocation area;
                 gtk_widget_get_allocation(GTK_WIDGET(main_window(app).web_view()), &area);
                 return area.width == 600 && area.height == 420;
             }},
            {"screenshot at 600 x 420", screenshot_step(artifacts + "/page-600x420.png", canvas, accent)},
            {"close", [](App& app) {
                 gtk_window_close(main_window(app).gtk_window());
                 return true;
             }},
            {"a close request hides the window", [](App& app) {
                 return checks.close_requests == 1 && !gtk_widget_get_visible(GTK_WIDGET(main_window(app).gtk_window()));
             }},
        };
    } else if (mode == "instance") {
        steps->steps = {
            {"a second start hands over and ends with 0", [](App&) {
                 // The loop must go on meanwhile, so the second start is waited for on a thread.
                 static std::atomic<int> exit_code{-2};
                 static std::once_flag started;
                 std::call_once(started, [] {
                     std::thread([] {
                         const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
                         gchar* child[] = {const_cast<gchar*>(self.c_str()), const_cast<gchar*>("instance-second"),
                                           const_cast<gchar*>("--hidden"), nullptr};
                         gint status = -1;
                         const bool ran = g_spawn_sync("/", child, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                                       nullptr, &status, nullptr);
                         exit_code = ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                     }).detach();
                 });
                 if (exit_code == -2) return false;
                 checks.expect_eq(exit_code.load(), 0, "the second start's exit code");
                 return true;
             }},
            {"the running one heard of it", [](App&) { return checks.second_instance_seen.load(); }},
        };
    } else if (mode == "instance-second") {
        // Only ever the second start: reaching setup means the guard let a second instance run.
        builder.setup([](App&) -> std::expected<void, std::string> {
            return std::unexpected("the second start ran as an instance of its own");
        });
    } else if (mode == "folder") {
        builder.folder_dialog();
        builder.invoke_handler([](App&, Invocation& invocation) {
            if (invocation.command != "test:folder") return false;
            std::lock_guard lock(checks.mutex);
            checks.folder_answers.push_back(invocation.args);
            invocation.reply->resolve("null");
            return true;
        });
        const std::string folder = std::string(std::getenv("HOME")) + "/Wörld of \"Warcraft\"";
        std::filesystem::create_directories(folder);
        steps->steps = {
            {"open the chooser", [](App& app) {
                 if (webkit_web_view_is_loading(main_window(app).web_view())) return false;
                 ask_for_folder(app);
                 return true;
             }},
            {"choose the folder", [folder](App&) { return choose(folder); }},
            {"the page gets the path", [folder](App&) {
                 const auto answers = folder_answers();
                 if (answers.empty()) return false;
                 checks.expect_eq(answers[0], json{{"answer", folder}}, "the chosen folder");
                 return true;
             }},
            {"open the chooser again", [](App& app) {
                 ask_for_folder(app);
                 return true;
             }},
            {"cancel", [](App&) { return cancel(); }},
            {"the page gets null", [](App&) {
                 const auto answers = folder_answers();
                 if (answers.size() < 2) return false;
                 checks.expect_eq(answers[1], json{{"answer", nullptr}}, "a cancelled chooser");
                 return true;
             }},
        };
    } else if (mode == "dark") {
        start_dark_portal();
        steps->steps = {
            {"the desktop's dark preference is taken", [](App&) {
                 checks.expect(prefers_dark(), "the window is not dark though the portal says so");
                 return true;
             }},
        };
    } else if (mode == "restart") {
        // The first image restarts at setup; the new one, same arguments, must get the bus name
        // (the old image gave it up) and so reach setup as the running instance.
        builder.setup([](App& app) -> std::expected<void, std::string> {
            if (!std::getenv("QV_GUI_TEST_RESTARTED")) {
                setenv("QV_GUI_TEST_RESTARTED", "1", 1);
                app.restart();
            }
            const auto args = shell::process_arguments();
            checks.expect_eq(args.size() >= 3 ? args[2] : "", "--keep-me", "the arguments after the restart");
            std::lock_guard lock(checks.mutex);
            for (const auto& failure : checks.failures) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
            std::fprintf(stderr, "restarted with the same arguments\n");
            app.exit(checks.failures.empty() ? 0 : 1);
            return {};  // not reached: exit ends the process
        });
    } else if (mode == "setup-fail") {
        builder.setup([](App&) -> std::expected<void, std::string> { return std::unexpected("broken on purpose"); });
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }

    if (mode == "bridge" || mode == "page" || mode == "instance" || mode == "folder" || mode == "dark")
        builder.setup([steps](App& app) -> std::expected<void, std::string> {
            steps->app = &app;
            if (auto shown = app.window("main")->show(); !shown) return std::unexpected(shown.error());
            WebKitWebContext* context = webkit_web_view_get_context(main_window(app).web_view());
            webkit_web_context_register_uri_scheme(context, "qv-other", serve_other_origin, nullptr, nullptr);
            g_timeout_add(200, &Steps::poll, steps);
            return {};
        });
    auto application = builder.build(std::move(*configuration));
    if (!application) {
        std::fprintf(stderr, "FAILED: %s\n", application.error().c_str());
        return 1;
    }
    (*application)->run();
}
