#pragma once
// What the pass last wrote in full, so that a pass in which nothing changed writes nothing and
// reads nothing back: the state file and the data addon each remember the inputs they were written
// from and the stamps of the files as written.

#include <filesystem>
#include <utility>
#include <vector>

#include "fs/file_stamp.h"
#include "state/markets_identity.h"
#include "state/state.h"

namespace qv::core {

struct SavedState {
    State fields;  // the state as saved, its markets left out (they are told by `markets`)
    MarketsIdentity markets;
    FileStamp file;  // state.json right after the write
};

struct WrittenDataAddons {
    MarketsIdentity markets;
    std::vector<std::filesystem::path> dirs;  // the AddOns directories served, in order
    std::vector<std::pair<std::filesystem::path, FileStamp>> files;  // each file as written
};

}  // namespace qv::core
