#pragma once
// Signing out: the command SignOut.

#include <cstdint>

#include "sync/engine.h"

namespace qv::core {

// Ends the session here and, when there was one, on the site. The local sign-out always
// happens; a failed request to the site is only logged. The session leaves the keyring and
// state.json with the next save.
void end_session(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
