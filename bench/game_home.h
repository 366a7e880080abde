#pragma once
// The home folder of the worker benchmarks: three installations (two flavors in a Wine prefix,
// one in a Steam prefix), each with the companion addon and one account whose saved-variables
// file holds eight scans of 2,000 rows from a day before `now`.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "generators/savedvars_gen.h"

namespace qv::bench {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void build_game_trees(const std::filesystem::path& home, std::int64_t now) {
    const std::vector<std::filesystem::path> flavors = {
        home / ".wine/drive_c/Program Files (x86)/World of Warcraft/_retail_",
        home / ".wine/drive_c/Program Files (x86)/World of Warcraft/_classic_",
        home / ".local/share/Steam/steamapps/compatdata/1001/pfx/drive_c/Program Files (x86)/World of Warcraft/_retail_",
    };
    std::uint64_t seed = 1;
    for (const auto& dir : flavors) {
        write_file(dir / "Interface/AddOns/Quorvantile/Quorvantile.toc",
                   "## Interface: 110000\n## Title: Quorvantile\n## SavedVariables: QuorvantileExport\n");
        qv::gen::SavedVariablesOptions options;
        options.seed = seed++;
        options.scans = 8;
        options.rows = 2'000;
        options.first_time = now - 86'400;
        write_file(dir / "WTF/Account/PLAYER/SavedVariables/Quorvantile.lua", qv::gen::saved_variables_file(options).text);
    }
}

}  // namespace qv::bench
