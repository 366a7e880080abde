#pragma once
#include <cstdint>

#include "fs/file_stamp.h"
#include "sync/engine.h"

namespace qv::core {

// The pass's save: state.json is written only when the state differs from what the last save
// wrote, or when the file on disk is no longer that one (missing, another size or time). A failed
// save is reported ("Couldn't save settings: {}") and tried again at the next pass.
//
// The time of the last price check (`last_download`) alone is no reason to write: a check that
// the network answers "not modified" comes every ten minutes while the file can be tens of
// megabytes, and the time only paces the ordinary passes' checks, which the first pass of a run
// makes anyway. It rides along with the next save that carries a real change; a kill before that
// costs nothing the user would miss.
void save_state_when_changed(SyncEngine& engine, std::int64_t now);

// Records that state.json, as `file` describes it now, holds exactly the engine's state, so that a
// pass with nothing changed since writes nothing. For a save just made, and for the file the
// engine was loaded from.
void note_state_on_disk(SyncEngine& engine, const FileStamp& file);

}  // namespace qv::core
