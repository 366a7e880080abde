#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace qv::core {

// One installed game flavor (one flavor folder of a game folder). Exists only when `addon` is
// true or `files` is not empty.
struct GameInstall {
    // The flavor directory exactly as discovery reached it: not made canonical, so symbolic links
    // in it stay and the user sees the path they know.
    std::filesystem::path path;
    // The last component of `path` as text, invalid UTF-8 replaced by U+FFFD; empty when the
    // path has no last component.
    std::string name;
    // The companion addon's saved-variables files, one per account, in byte order of the
    // account names.
    std::vector<std::filesystem::path> files;
    // Interface/AddOns/Quorvantile/Quorvantile.toc is a regular file: the addon is installed, so
    // this flavor receives the data addon.
    bool addon = false;

    friend bool operator==(const GameInstall&, const GameInstall&) = default;
};

}  // namespace qv::core
