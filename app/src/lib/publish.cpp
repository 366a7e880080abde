#include "lib/publish.h"

#include "lib/shared.h"
#include "lib/status_json.h"
#include "lib/tooltip.h"

namespace qv::app {

void publish_status(App& app, core::Status status) {
    if (TrayIcon* icon = app.tray_by_id("main")) (void)icon->set_tooltip(tray_tooltip_text(status));
    // A Status that cannot be written (a path that is not UTF-8) simply sends no event this pass;
    // the command `status` reports the writer's error to the page.
    if (auto payload = serialize_status(status)) (void)app.emit("status", std::move(*payload));
    Shared& shared = app.state<Shared>();
    const auto lock = lock_or_die(shared.status_mutex, status_lock_text);
    shared.status = std::move(status);
}

}  // namespace qv::app
