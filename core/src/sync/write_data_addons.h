#pragma once
#include <cstdint>

#include "sync/engine.h"

namespace qv::core {

// The data-addon stage: while any market is cached, renders Data.lua once and installs it into
// the AddOns directory of every installation that has the companion addon, in discovery order.
// Failures are reported per directory; a new install is added to `installed_dirs` and logged.
void write_data_addons(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
