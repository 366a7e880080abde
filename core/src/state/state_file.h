#pragma once
// state.json in the application data directory, and the keyring entry that holds the site
// session whenever a keyring works.

#include <filesystem>
#include <optional>

#include "fs/atomic_write.h"
#include "fs/file_stamp.h"
#include <qv/error.h>
#include "secrets/credential_store.h"
#include "state/state.h"

namespace qv::core {

std::filesystem::path state_path(const std::filesystem::path& data_dir);

// The state of the data directory: the file's records (defaults when the file is missing or
// cannot be used) with the session from the keyring, or from the file while no keyring works.
// A session found in the file is moved into a working keyring at once. Never fails.
State load_state(const std::filesystem::path& data_dir, CredentialStore& store);

struct LoadedState {
    State state;
    // state.json as it lies on disk, when that file holds exactly this state: it was read whole
    // and parsed, unchanged meanwhile, and is a private regular file as our saves leave it (or the
    // load itself wrote it). None when the file was missing or could not be used: the next save
    // must write it.
    std::optional<FileStamp> on_disk;
};

// load_state, telling besides whether the state still needs a save to be on disk.
LoadedState load_state_on_disk(const std::filesystem::path& data_dir, CredentialStore& store);

// Brings the keyring in step with the session (when it is not known to hold it already) and
// writes state.json atomically, creating the data directory first. The keyring is updated even
// when the file cannot be written. `write` paces the atomic write's rename retries.
Result<void> save_state(State& state, const std::filesystem::path& data_dir, CredentialStore& store,
                        const AtomicWriteSettings& write = {});

}  // namespace qv::core
