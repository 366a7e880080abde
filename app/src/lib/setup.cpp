#include "lib/setup.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <qv/core.h>
#include <qv/log.h>

#include "lib/data_dir.h"
#include "lib/handlers.h"
#include "lib/publish.h"
#include "lib/shared.h"
#include "lib/start_rules.h"
#include "updates/updates.h"

namespace qv::app {

namespace {

std::expected<std::shared_ptr<Menu>, std::string> build_tray(App& app, std::span<const std::uint8_t> tray_png) {
    auto menu = app.create_menu(tray_menu_items());
    if (!menu) return std::unexpected(menu.error());
    auto image = decode_png(tray_png);
    if (!image) return std::unexpected(image.error());
    TrayIconOptions options;
    options.id = "main";
    options.image = std::move(*image);
    options.template_image = false;
    options.tooltip = "Quorvantile";
    options.menu = *menu;
    options.menu_on_left_click = false;
    options.on_menu_event = on_tray_menu_event;
    options.on_icon_event = on_tray_icon_event;
    // The shell keeps the icon alive; publication finds it again by its id.
    if (auto built = app.build_tray_icon(std::move(options)); !built) return std::unexpected(built.error());
    return menu;
}

std::expected<void, std::string> start_sync_thread(App& app, core::EngineHandle engine,
                                                   core::Sender<core::SyncCommand> sender,
                                                   core::Receiver<core::SyncCommand> receiver) {
    try {
        std::thread worker([&app, engine = std::move(engine), sender = std::move(sender),
                            receiver = std::move(receiver)]() mutable {
            pthread_setname_np(pthread_self(), "sync");
            core::sync_thread_main(std::move(engine), std::move(sender), std::move(receiver),
                                   [&app](core::Status status) { publish_status(app, std::move(status)); });
        });
        // Never joined: the process may end while the worker is in a pass.
        worker.detach();
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format("couldn't start the thread sync: {}", error.what()));
    }
    return {};
}

// Each completed download puts its own item at the top of the tray menu, which the hook keeps.
UpdateReadyHook update_menu_hook(std::shared_ptr<Menu> menu) {
    return [menu = std::move(menu)](App&, const UpdateInfo& info) { add_update_menu_item(*menu, info.version); };
}

// The schedule checks only while the last published Status has automatic updates on.
ScheduleSettings update_schedule(App& app) {
    ScheduleSettings schedule;
    schedule.auto_update = [&app]() -> std::optional<bool> {
        Shared& shared = app.state<Shared>();
        const auto lock = lock_or_die(shared.status_mutex, status_lock_text);
        if (!shared.status) return std::nullopt;
        return shared.status->auto_update;
    };
    return schedule;
}

}  // namespace

void switch_on_autostart(App& app) {
    // Nobody asked for it, so nobody is told but the log; the page's switch shows it as off.
    if (auto switched = app.set_autostart(true); !switched)
        qv::log::target("quorvantile_app_lib").warn("couldn't switch on start with the computer: {}", switched.error());
}

std::expected<void, std::string> setup_app(App& app, const SetupInputs& inputs) {
    auto data_dir = app_data_dir(inputs.identifier);
    if (!data_dir) return std::unexpected(data_dir.error());
    const bool first_run = is_first_run(core::state_path(*data_dir));

    auto [sender, receiver] = core::make_channel<core::SyncCommand>();
    app.manage(std::make_shared<Shared>(sender));

    auto menu = build_tray(app, inputs.tray_png);
    if (!menu) return std::unexpected(menu.error());

    auto engine = core::create_sync_engine(*data_dir);
    if (auto started = start_sync_thread(app, std::move(engine), std::move(sender), std::move(receiver)); !started)
        return started;

    start_update_thread(app, update_menu_hook(*menu), update_schedule(app));

    if (first_run) switch_on_autostart(app);
    if (!starts_hidden(first_run, inputs.arguments)) show_main_window(app);
    return {};
}

}  // namespace qv::app
