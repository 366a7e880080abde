#pragma once
// Assembling and running the web-view shell: the program's `run` creates a Builder, adds the
// plug-ins, registers its state and handlers, builds the application from the fixed
// configuration and runs its event loop on the main thread.
//
//   shell::Builder builder;
//   builder.single_instance(on_second_instance)
//       .autostart({"--hidden"})
//       .folder_dialog()
//       .opener()
//       .updater();
//   builder.manage(std::make_shared<Updates>());
//   builder.setup(setup_app).on_window_event(on_window_event).invoke_handler(invoke_handler);
//   auto application = builder.build(std::move(configuration));   // config::build()
//   if (!application) { print "error while running Quorvantile: {}"; end the process }
//   (*application)->run();                                         // never returns

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "shell/app.h"

namespace qv::app::shell {

// Runs once on the main thread when the loop starts, after the window "main" exists (hidden) and
// before any other event. An error ends the process with the shell's setup-failure message.
using SetupHandler = std::function<std::expected<void, std::string>(App&)>;
// Every window event, on the main thread.
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
// A page command that is not one of the shell's own; false when the handler does not take it
// (the shell then rejects with missing_command_text).
using InvokeHandler = std::function<bool(App&, Invocation&)>;
// A second launch of the program: its arguments (argv[0] included) and working directory. Runs
// on the main thread of the running instance.
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

class Application {
public:
    virtual ~Application() = default;
    // Runs the event loop on the calling (main) thread. The process ends from inside the loop
    // (App::exit, App::restart, a failed setup), so this never returns.
    [[noreturn]] virtual void run() = 0;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Plug-ins, in the order `run` adds them. A feature whose plug-in is not added answers an
    // error (or, for the page's folder dialog, a rejection).
    Builder& single_instance(SecondInstanceHandler on_second_instance);
    Builder& autostart(std::vector<std::string> launcher_args);
    Builder& folder_dialog();
    Builder& opener();
    // Checks the configuration's updater settings when the application is built.
    Builder& updater();

    // State in the application's registry from the start, before setup runs.
    template <typename T>
    Builder& manage(std::shared_ptr<T> state) {
        add_registration([state = std::move(state)](App& app) mutable { app.manage<T>(std::move(state)); });
        return *this;
    }

    Builder& setup(SetupHandler handler);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(InvokeHandler handler);

    // Initialises GTK, WebKit and the plug-ins. Must be called on the main thread. The error is
    // the description that `run` prints after "error while running Quorvantile: ".
    std::expected<std::unique_ptr<Application>, std::string> build(config::Config configuration);

    struct Parts;

private:
    void add_registration(std::function<void(App&)> registration);
    std::unique_ptr<Parts> parts;
};

}  // namespace qv::app::shell
