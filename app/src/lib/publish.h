#pragma once

#include <qv/core.h>

#include "shell/app.h"

namespace qv::app {

// The publish callback of the worker, called on the thread "sync" after every pass: the tray
// tooltip, then the page's event "status", then the Status kept in Shared. In that order, so a
// reader of Shared never sees a Status whose event has not gone out yet. Never fails.
void publish_status(App& app, core::Status status);

}  // namespace qv::app
