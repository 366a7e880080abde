#pragma once
#include <cstdint>

#include "sync/engine.h"

namespace qv::core {

// Sends the due scans, in id order, and records each outcome. Stops at the first failed send,
// a rejected API token or when no token is to be had; the rest wait for a later pass.
void run_upload_stage(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
