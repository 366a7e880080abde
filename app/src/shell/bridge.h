#pragma once
// The page's bridge: the scripts of bridge_script.h, the message handler that answers them, the
// shell's own commands and the delivery of events to the page's listeners. Main thread only,
// except where a method says otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/main_thread.h"
#include "shell/shell.h"

namespace qv::app::shell {

struct BridgeHooks {
    App* app = nullptr;
    std::string version;
    InvokeHandler invoke;
    // Opens the folder chooser; empty when the folder dialog plug-in was not added.
    std::function<void(const std::string& title, std::shared_ptr<Reply> reply)> pick_folder;
};

class Bridge {
public:
    Bridge(MainThread& main_thread, BridgeHooks hooks);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Puts the scripts and the handler into the web view's content manager.
    std::expected<void, std::string> attach(WebKitWebView* view);

    // Calls every listener of the event with the payload (a JSON text), in the order of the calls.
    void emit(std::string_view event, const std::string& payload_json);

    // A new document in the main frame: its listeners are gone with the old one.
    void forget_listeners();

private:
    struct Listener {
        std::string event;
        std::int64_t id;
        double handler;
    };

    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void dispatch(const std::string& request, std::shared_ptr<Reply> reply);
    void shell_command(Invocation& invocation);

    MainThread& main_thread;
    BridgeHooks hooks;
    WebKitWebView* view = nullptr;
    std::vector<Listener> listeners;
    std::int64_t next_event_id = 1;
};

// A Reply that answers a WebKit message; resolve and reject may come from any thread.
std::shared_ptr<Reply> make_webkit_reply(MainThread& main_thread, WebKitScriptMessageReply* reply, JSCContext* context);

}  // namespace qv::app::shell
