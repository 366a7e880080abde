/*
 * Joins the WebKit view to the program's commands. attach registers a reply-capable message
 * handler in its own script world and injects the page and relay scripts. on_message takes each
 * posted request, confirms that the view still shows the program's page and passes the text to
 * dispatch. dispatch parses it into an Invocation, sends "shell:" names to shell_command and every
 * other name to hooks.invoke. Answers go through WebKitReply, which any thread may complete but
 * which posts its WebKit calls to the main thread. shell:listen records listeners that emit later
 * calls, and forget_listeners drops them.
 */
#include "shell/bridge.h"

#include <atomic>
#include <cmath>

#include <nlohmann/json.hpp>
#include <qv/log.h>

#include "shell/bridge_script.h"
#include "shell/page_server.h"

namespace qv::app::shell {

namespace {

spdlog::logger& logger() { return qv::log::target("quorvantile_shell"); }

// Answers exactly once; the WebKit objects are touched on the main thread only.
class WebKitReply final : public Reply {
public:
    // Holds its own references on the message reply and the JS context; these are given back on
    // the main thread by finish or release.
    WebKitReply(MainThread& main, WebKitScriptMessageReply* message_reply, JSCContext* js_context)
        : main_thread(main), reply(webkit_script_message_reply_ref(message_reply)),
          context(JSC_CONTEXT(g_object_ref(js_context))) {}

    // Without an answer, the page hears a rejection. Otherwise release is called, and it finds the
    // references already handed to finish.
    ~WebKitReply() override {
        // A command that dropped its reply must not leave the page's promise waiting forever.
        if (!answered.exchange(true)) finish(false, "the command ended without an answer");
        else release();
    }

    // The atomic exchange lets only the first of resolve, reject or destruction answer; later
    // answers are dropped silently.
    void resolve(std::string json) override {
        if (!answered.exchange(true)) finish(true, std::move(json));
    }
    void reject(std::string text) override {
        if (!answered.exchange(true)) finish(false, std::move(text));
    }

private:
    // The pointers are moved out so that a later release sees null; the posted task owns the text
    // and both references until it has answered.
    void finish(bool ok, std::string text) {
        WebKitScriptMessageReply* message_reply = std::exchange(reply, nullptr);
        JSCContext* js_context = std::exchange(context, nullptr);
        main_thread.post([ok, text = std::move(text), message_reply, js_context] {
            if (ok) {
                // The answer travels as a JS string holding JSON text, which the page script
                // parses.
                JSCValue* value = jsc_value_new_string(js_context, text.c_str());
                webkit_script_message_reply_return_value(message_reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(message_reply, text.c_str());
            }
            webkit_script_message_reply_unref(message_reply);
            g_object_unref(js_context);
        });
    }

    void release() {
        WebKitScriptMessageReply* message_reply = std::exchange(reply, nullptr);
        JSCContext* js_context = std::exchange(context, nullptr);
        if (!message_reply) return;
        main_thread.post([message_reply, js_context] {
            webkit_script_message_reply_unref(message_reply);
            g_object_unref(js_context);
        });
    }

    MainThread& main_thread;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // Atomic because resolve and reject may run on threads other than the main one.
    std::atomic<bool> answered{false};
};

std::string json_text(const nlohmann::json& value) {
    // Compact output; invalid UTF-8 inside strings is replaced with U+FFFD rather than throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::shared_ptr<Reply> make_webkit_reply(MainThread& main_thread, WebKitScriptMessageReply* reply, JSCContext* context) {
    return std::make_shared<WebKitReply>(main_thread, reply, context);
}

Bridge::Bridge(MainThread& main, BridgeHooks bridge_hooks) : main_thread(main), hooks(std::move(bridge_hooks)) {}

// Disconnects every handler that carries this pointer as data, so the content manager cannot call
// on_message on a destroyed Bridge; a bridge that was never attached has nothing to disconnect.
Bridge::~Bridge() {
    if (!view) return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    g_signal_handlers_disconnect_by_data(manager, this);
}

std::expected<void, std::string> Bridge::attach(WebKitWebView* web_view) {
    view = web_view;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    const std::string world(bridge_world);
    const std::string handler(bridge_handler);
    // Registering in the named world means only scripts in that world can post to the handler.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), world.c_str()))
        return std::unexpected(std::string("couldn't register the page's message handler"));
    const std::string signal = "script-message-with-reply-received::" + handler;
    // The detailed signal name carries the handler name, so only messages for this handler arrive
    // here.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(&Bridge::on_message), this);

    // Only our own page's top frame gets the bridge.
    const std::string pattern = std::string(page_origin) + "/*";
    // A null-terminated allow list matching every path under the page's origin.
    const gchar* const allow[] = {pattern.c_str(), nullptr};
    const std::string page_script(page_bridge_script);
    const std::string relay(relay_script);
    WebKitUserScript* in_page = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* in_world =
        webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(manager, in_world);
    webkit_user_content_manager_add_script(manager, in_page);
    // The content manager keeps its own references, so these calls drop only ours.
    webkit_user_script_unref(in_world);
    webkit_user_script_unref(in_page);
    return {};
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                            gpointer data) {
    auto* self = static_cast<Bridge*>(data);
    // The reply is built first so that every path below, refusals included, answers the page's
    // promise.
    auto reply = make_webkit_reply(self->main_thread, message_reply, jsc_value_get_context(value));

    // The handler learns nothing of the sending frame; what it can check is that the main
    // frame still shows our page.
    const gchar* uri = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
    if (!uri || !is_own_page_uri(uri)) {
        logger().warn("refused a page command from {}", uri ? uri : "an unknown page");
        reply->reject("commands are answered for the program's own page only");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        reply->reject("a command must be sent as a JSON text");
        return TRUE;
    }
    // A null conversion becomes an empty request, which dispatch rejects as unparsable.
    gchar* text = jsc_value_to_string(value);
    std::string request(text ? text : "");
    g_free(text);
    self->dispatch(request, std::move(reply));
    return TRUE;
}

void Bridge::dispatch(const std::string& request, std::shared_ptr<Reply> reply) {
    // Parsed with exceptions off, so malformed JSON comes back discarded. Example:
    // {"command":"x","args":[1]} is rejected with "invalid args `args` for command `x`: expected
    // an object", while {"command":"x"} runs with an empty args object.
    nlohmann::json message = nlohmann::json::parse(request, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("command") ||
        !message["command"].is_string()) {
        reply->reject("a command must be a JSON object with its name in \"command\"");
        return;
    }
    Invocation invocation{.command = message["command"].get<std::string>(), .args = nlohmann::json::object(),
                          .reply = std::move(reply)};
    if (message.contains("args")) {
        if (!message["args"].is_object()) {
            invocation.reply->reject(bad_argument_text(invocation.command, "args", "an object"));
            return;
        }
        invocation.args = std::move(message["args"]);
    }

    // Names with the "shell:" prefix never reach hooks.invoke, so the app's handlers can neither
    // take nor shadow them.
    if (invocation.command.starts_with("shell:")) {
        shell_command(invocation);
        return;
    }
    bool taken = false;
    if (hooks.invoke) {
        try {
            // invoke returns whether it took the command; false ends in "command <name> not
            // found".
            taken = hooks.invoke(*hooks.app, invocation);
        } catch (const std::exception& error) {
            // A handler must not take the main loop down with it; the page hears why.
            logger().error("the command {} failed: {}", invocation.command, error.what());
            invocation.reply->reject(error.what());
            return;
        }
    }
    if (!taken) invocation.reply->reject(missing_command_text(invocation.command));
}

// shell:version resolves with the version text written as a quoted JSON string.
void Bridge::shell_command(Invocation& invocation) {
    const std::string& command = invocation.command;
    const nlohmann::json& args = invocation.args;
    if (command == "shell:version") {
        invocation.reply->resolve(json_text(hooks.version));
        return;
    }
    if (command == "shell:listen") {
        const auto event = args.find("event");
        // The event must be a non-empty string, the target exactly "any", and the handler a whole
        // number, so 3 passes and 3.5 is rejected.
        if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
            invocation.reply->reject(bad_argument_text(command, "event", "an event name"));
            return;
        }
        const auto target = args.find("target");
        if (target == args.end() || *target != "any") {
            invocation.reply->reject(bad_argument_text(command, "target", "\"any\""));
            return;
        }
        const auto handler = args.find("handler");
        if (handler == args.end() || !handler->is_number() || handler->get<double>() != std::floor(handler->get<double>())) {
            invocation.reply->reject(bad_argument_text(command, "handler", "a callback id"));
            return;
        }
        // Ids count up from 1 and answer as plain number text, so the first listener resolves to
        // "1".
        const std::int64_t id = next_event_id++;
        // Duplicates are kept; the same event and handler listened twice are delivered twice.
        listeners.push_back({event->get<std::string>(), id, handler->get<double>()});
        invocation.reply->resolve(std::to_string(id));
        return;
    }
    if (command == "shell:pick_folder") {
        if (!hooks.pick_folder) {
            invocation.reply->reject(missing_state_text(command, "FolderDialog"));
            return;
        }
        const auto directory = args.find("directory");
        // Only the JSON value true passes; a missing title leaves it empty, and the hook answers
        // the reply later.
        if (directory == args.end() || *directory != true) {
            invocation.reply->reject(bad_argument_text(command, "directory", "true"));
            return;
        }
        std::string title;
        if (const auto given = args.find("title"); given != args.end()) {
            if (!given->is_string()) {
                invocation.reply->reject(bad_argument_text(command, "title", "a string"));
                return;
            }
            title = given->get<std::string>();
        }
        hooks.pick_folder(title, invocation.reply);
        return;
    }
    // Nothing else of the shell is the page's to call.
    invocation.reply->reject(missing_command_text(command));
}

// Nothing is sent before attach, and a payload that is not UTF-8 is dropped for every listener.
void Bridge::emit(std::string_view event, const std::string& payload_json) {
    if (!view) return;
    // GVariant strings must be UTF-8; the program's JSON writers promise it, so this is a fault.
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
        logger().error("the payload of the event {} is not UTF-8; it was not sent", event);
        return;
    }
    const std::string body(deliver_event_body);
    for (const auto& listener : listeners) {
        if (listener.event != event) continue;
        GVariantBuilder builder;
        // The dictionary's keys become the parameter names that deliver_event_body reads: handler,
        // event, id and payload.
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "handler", g_variant_new_double(listener.handler));
        g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(listener.event.c_str()));
        // Sent as a double because the page's numbers are JS numbers.
        g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_double(static_cast<double>(listener.id)));
        g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
        // The call runs asynchronously; its result is discarded, and a failure, such as a page
        // without the bridge, is only logged at debug level.
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&builder), nullptr, nullptr,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                if (error) {
                    logger().debug("an event did not reach the page: {}", error->message);
                    g_error_free(error);
                }
            },
            nullptr);
    }
}

// next_event_id is not reset, so ids given after this never repeat earlier ones.
void Bridge::forget_listeners() { listeners.clear(); }

}  // namespace qv::app::shell
