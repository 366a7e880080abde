#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace qv::core {

// One installed game flavor: a flavor folder of a game folder.
struct GameInstall {
    std::filesystem::path path;               // as discovery reached it, not made canonical
    std::string name;                         // last component, lossy UTF-8
    std::vector<std::filesystem::path> files; // the addon's saved-variables files, sorted
    bool addon = false;                       // the companion addon's .toc is there

    friend bool operator==(const GameInstall&, const GameInstall&) = default;
};

}  // namespace qv::core
