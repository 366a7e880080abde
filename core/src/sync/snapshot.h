#pragma once
#include "sync/engine.h"
#include <qv/status.h>

namespace qv::core {

inline constexpr std::size_t status_upload_limit = 20;

// A self-contained copy of what the window, the tray and the update thread show; shares nothing
// with the engine.
Status status_snapshot(const SyncEngine& engine);

}  // namespace qv::core
