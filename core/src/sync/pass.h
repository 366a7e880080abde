#pragma once
#include <cstdint>

#include "sync/engine.h"
#include <qv/status.h>

namespace qv::core {

// One cycle of the sync core's work: find the installations, read the changed saved-variables
// files, record new scans, refuse vanished ones, upload, fetch prices when due, write the data
// addon, prune, save, and return the snapshot. Never fails; problems go to the engine's log.
// `force` only makes the price download run whatever its schedule says.
Status sync_pass(SyncEngine& engine, std::int64_t now, bool force);

}  // namespace qv::core
