#pragma once
// What the program asks of its web-view shell: the application handle that the setup step, the
// page commands, the tray and window handlers, the publication of each Status and the updater
// are given. The GTK/WebKit implementation lives beside this file; tests of app/src/lib use a
// fake of the same interface, so the program's own logic runs without a display.
//
// Threads: unless a method says otherwise, it may be called from any thread; what touches GTK,
// WebKit or the tray is carried out on the main thread, in the order of the calls.

#include <span>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include <qv/error.h>

namespace qv::app {

class App;

// The answer channel of one page command: exactly one of the two, once, from any thread.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void resolve(std::string json) = 0;  // a JSON text: "null", "true", an object…
    virtual void reject(std::string text) = 0;   // the page receives it as a plain string
};

// One page command as the bridge hands it over (on the main thread).
struct Invocation {
    std::string command;
    nlohmann::json args;  // always an object
    std::shared_ptr<Reply> reply;
};

// The shell's own rejection texts, so every command words them alike.
std::string missing_command_text(std::string_view command);
std::string bad_argument_text(std::string_view command, std::string_view key, std::string_view expected);
std::string missing_state_text(std::string_view command, std::string_view state);

// Reading a command's JSON argument: the value, or the shell's rejection text naming the key and
// the command.
std::expected<std::string, std::string> string_arg(const Invocation& invocation, std::string_view key);
std::expected<bool, std::string> bool_arg(const Invocation& invocation, std::string_view key);

// An RGBA image, 8 bits a channel, rows top to bottom, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG held in memory.
std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> png);

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

// The tray menu. Its items can be added from any thread.
class Menu {
public:
    virtual ~Menu() = default;
    virtual std::expected<void, std::string> insert(MenuItem item, std::size_t position) = 0;
    virtual std::vector<MenuItem> items() const = 0;
};

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Down, Up };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
};

// What a tray icon is built from. The handlers run on the main thread.
struct TrayIconOptions {
    std::string id;
    Image image;
    bool template_image = false;
    std::string tooltip;
    std::shared_ptr<Menu> menu;
    bool menu_on_left_click = false;
    std::function<void(App&, const std::string& item_id)> on_menu_event;
    std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual std::expected<void, std::string> set_tooltip(std::string text) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual std::expected<void, std::string> show() = 0;
    virtual std::expected<void, std::string> hide() = 0;
    virtual std::expected<void, std::string> unminimize() = 0;
    virtual std::expected<void, std::string> set_focus() = 0;
};

// A window event as the shell reports it (on the main thread).
struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    std::function<void()> prevent_close;  // set for CloseRequested only
};

class App {
public:
    virtual ~App() = default;

    // The state registry, looked up by type. Registered once, never replaced, alive until the
    // process ends.
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(registry_mutex_);
        registry_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
    }
    template <typename T>
    T* try_state() const {
        std::lock_guard lock(registry_mutex_);
        const auto found = registry_.find(std::type_index(typeid(T)));
        return found == registry_.end() ? nullptr : static_cast<T*>(found->second.get());
    }
    // A state that must be there: its absence ends the process.
    template <typename T>
    T& state() const {
        T* found = try_state<T>();
        if (!found) core::fatal("a state was looked up before it was registered");
        return *found;
    }

    // The application data directory's base rule lives in lib; the shell only reports its
    // identity.
    virtual std::string version() const = 0;

    virtual Window* window(std::string_view label) = 0;  // nullptr when there is none

    // Sends the event to every listener of the page, payload as JSON text. False when it could
    // not be handed to the page (no page yet, the web view gone); nothing else is reported.
    virtual bool emit(std::string_view event, std::string payload_json) = 0;

    virtual std::expected<std::shared_ptr<Menu>, std::string> create_menu(std::vector<MenuItem> items) = 0;
    // The shell keeps the icon alive; it is found again by its id.
    virtual std::expected<void, std::string> build_tray_icon(TrayIconOptions options) = 0;
    virtual TrayIcon* tray_by_id(std::string_view id) = 0;

    // Opens the address in the user's default browser.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

    // Start with the computer: the autostart entry that launches the program with "--hidden".
    virtual std::expected<bool, std::string> autostart_enabled() = 0;
    virtual std::expected<void, std::string> set_autostart(bool enabled) = 0;

    // Runs the task on the task pool; a task may block (it has its thread to itself). When no
    // thread can be found or started for it, the task is dropped and the error's text says why.
    virtual std::expected<void, std::string> spawn(std::function<void()> task) = 0;

    // Ends the event loop and the process with the code, without waiting for other threads.
    [[noreturn]] virtual void exit(int code) = 0;
    // Replaces the running process with a new start of the program (same arguments).
    [[noreturn]] virtual void restart() = 0;

private:
    mutable std::mutex registry_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> registry_;
};

}  // namespace qv::app
