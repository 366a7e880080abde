#pragma once
#include <cstdint>

#include "sync/engine.h"

namespace qv::core {

// The pass's save: state.json is written only when the state differs from what the last save
// wrote, or when the file on disk is no longer that one (missing, another size or time). A failed
// save is reported ("Couldn't save settings: {}") and tried again at the next pass.
void save_state_when_changed(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
