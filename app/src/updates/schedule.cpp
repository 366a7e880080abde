// The thread "updates": a check when automatic updates are on, then again 6 h after a check that
// found nothing or 30 min after a failed one, until a release is ready.
#include <pthread.h>

#include <thread>

#include <spdlog/spdlog.h>

#include <qv/log.h>

#include "updates/lock.h"
#include "updates/updates.h"

namespace qv::app {

namespace {

spdlog::logger& logger() { return log::target("quorvantile_app_lib::updates"); }

}  // namespace

void start_update_thread(App& app, UpdateReadyHook hook, ScheduleSettings schedule) {
    {
        Updates& updates = app.state<Updates>();
        auto lock = lock_update_state(updates.on_ready_mutex);
        updates.on_ready = std::move(hook);
    }
    try {
        std::thread thread([&app, schedule = std::move(schedule)] { run_update_schedule(app, schedule); });
        pthread_setname_np(thread.native_handle(), "updates");
        thread.detach();
    } catch (const std::system_error& error) {
        logger().warn("couldn't start the update thread: {}", error.what());
    }
}

void run_update_schedule(App& app, const ScheduleSettings& schedule) {
    auto due = schedule.now();
    for (;;) {
        if (schedule.now() >= due) {
            const std::optional<bool> auto_update = schedule.auto_update ? schedule.auto_update() : std::nullopt;
            if (auto_update.value_or(false)) {
                // The next check counts from this one's start, not its end.
                const auto started = schedule.now();
                const CheckOutcome outcome = check_and_download(app);
                if (outcome && *outcome) return;
                if (outcome) {
                    due = started + schedule.after_nothing;
                } else {
                    logger().warn("{}", outcome.error());
                    due = started + schedule.after_failure;
                }
            }
        }
        if (schedule.sleep) {
            if (!schedule.sleep(schedule.tick)) return;
        } else {
            std::this_thread::sleep_for(schedule.tick);
        }
    }
}

}  // namespace qv::app
