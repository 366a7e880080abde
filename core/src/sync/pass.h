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

// Two stages of the pass on their own, for the benchmark. Both stamp records with the engine's
// clock at the moment they run, not with the pass's `now`.
//
// Reads every saved-variables file whose size or time stamp changed since its last read and
// records its new scans.
void read_changed_files(SyncEngine& engine);
// Once every file has been read, refuses the pending records whose scan is in none of them.
void refuse_vanished_scans(SyncEngine& engine);

}  // namespace qv::core
