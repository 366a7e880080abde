#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <qv/core.h>

#include "config/config.h"
#include "lib/commands.h"
#include "lib/handlers.h"
#include "lib/setup.h"
#include "lib/start_rules.h"
#include "shell/process.h"
#include "shell/shell.h"
#include "updates/updates.h"

namespace qv::app {

namespace {

// The configuration's builder gets a large stack of its own; it runs once, before the shell.
constexpr std::size_t config_stack_size = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<std::expected<config::Config, std::string>> outcome;
};

void* build_config(void* job) {
    static_cast<ConfigJob*>(job)->outcome = config::build();
    return nullptr;
}

config::Config build_config_on_own_stack() {
    ConfigJob job;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) core::fatal("couldn't prepare the configuration thread");
    pthread_attr_setstacksize(&attributes, config_stack_size);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, build_config, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        core::fatal(std::string("couldn't start the configuration thread: ") + std::strerror(started));
    pthread_join(thread, nullptr);
    if (!job.outcome || !*job.outcome)
        core::fatal("couldn't build the configuration: " + (job.outcome ? job.outcome->error() : std::string("no outcome")));
    return std::move(**job.outcome);
}

UpdaterSettings updater_settings(const config::Config& configuration) {
    UpdaterSettings settings;
    if (!configuration.updater.endpoints.empty()) settings.endpoint = configuration.updater.endpoints.front();
    settings.public_key = configuration.updater.public_key;
    settings.require_signed_version = configuration.updater.require_signed_version;
    settings.current_version = configuration.identity.version_text;
#ifdef QV_UPDATE_TEST_OVERRIDES
    // A test build only: the GUI tests' loopback release server, the CA of its certificate and
    // the throwaway key that signed its packages. A release build never reads these variables,
    // so its endpoint, key and trust roots stay the built-in ones.
    if (const char* endpoint = std::getenv("QV_TEST_UPDATE_ENDPOINT"); endpoint && *endpoint) settings.endpoint = endpoint;
    if (const char* ca_file = std::getenv("QV_TEST_UPDATE_CA_FILE"); ca_file && *ca_file) settings.ca_file = ca_file;
    if (const char* key = std::getenv("QV_TEST_UPDATE_PUBKEY"); key && *key) settings.public_key = key;
#endif
    return settings;
}

}  // namespace

void run() {
    log::init_from_env();

    shell::Builder builder;
    builder.single_instance(on_second_instance).autostart({"--hidden"}).folder_dialog().opener().updater();

    // Registered empty; its settings come from the configuration, built below, before anything
    // can read them.
    auto updates = std::make_shared<Updates>();
    builder.manage(updates);

    // Setup needs parts of the configuration, which is built only after the handlers are
    // registered; the handler reads them when the loop starts.
    auto inputs = std::make_shared<SetupInputs>();
    builder.setup([inputs](App& app) { return setup_app(app, *inputs); })
        .on_window_event(on_window_event)
        .invoke_handler([](App& app, Invocation& invocation) { return invoke_handler(app, invocation); });

    config::Config configuration = build_config_on_own_stack();
    inputs->identifier = configuration.identity.identifier;
    inputs->tray_png = configuration.icons.tray_png;
    inputs->arguments = shell::process_arguments();
    updates->settings = updater_settings(configuration);

    auto application = builder.build(std::move(configuration));
    if (!application) {
        std::fprintf(stderr, "error while running Quorvantile: %s\n", application.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    (*application)->run();
    core::fatal("the event loop returned");
}

}  // namespace qv::app
