#pragma once
// Finding the installed game flavors without asking the user: the usual game folders and the
// Wine-style prefixes that Wine, Steam, Lutris and Faugus keep under the home directory, plus the
// folders the user added. Discovery only reads the file system and never fails: every error
// counts as absence, so a pass simply works with what was found. Nothing is cached, so each pass
// sees installations that appeared or went away.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/glob.h"
#include "discovery/game_install.h"

namespace qv::core {

// A flavor folder's name: valid UTF-8, at least 3 bytes, "_" first and last, and only lower-case
// ASCII letters, digits and "_" ("___" qualifies, "__", "_Retail_" and "_ptr-x_" do not).
bool is_flavor_dir_name(std::string_view name);

// The per-entry test of `flavor_dirs`: the entry's name is a flavor folder name and the entry is
// a directory after following symbolic links.
bool is_flavor_dir_entry(const std::filesystem::directory_entry& entry);

// The game folders to try, in a fixed order: for each prefix (~/.wine, ~/Games/world-of-warcraft,
// ~/Games/battlenet, then the matches of the Steam, Games, Lutris and Faugus patterns) its
// "Program Files (x86)" folder before its "Program Files" folder, then ~/Games/World of Warcraft
// and ~/World of Warcraft. Not examined here; repeats are dropped later. Empty without a home.
std::vector<std::filesystem::path> candidate_game_dirs(const std::optional<std::filesystem::path>& home);
std::vector<std::filesystem::path> candidate_game_dirs();

// The directories one wildcard pattern matches, in the matcher's order. A pattern that is not
// valid UTF-8 or that the matcher refuses yields nothing.
std::vector<std::filesystem::path> collect_glob_dirs(const std::filesystem::path& pattern);
// Its step for one result of the matcher: the path when it is a match that is a directory after
// following symbolic links; none for other matches and for the matcher's per-entry errors.
std::optional<std::filesystem::path> next_glob_dir(const WildcardMatch& match);

// The flavor directories directly inside `dir`, in byte order of their names. Empty when the
// directory cannot be listed; entries that cannot be read are skipped.
std::vector<std::filesystem::path> flavor_dirs(const std::filesystem::path& dir);

// One account entry's saved-variables file: entry/SavedVariables/Quorvantile.lua when that is a
// regular file after following symbolic links.
std::optional<std::filesystem::path> saved_variables_file_of_entry(
    const std::filesystem::directory_entry& account);

// The saved-variables files of every account under flavor/WTF/Account, in byte order of the
// account names (which need not be valid UTF-8). Empty when the folder cannot be listed.
std::vector<std::filesystem::path> saved_variables_files(const std::filesystem::path& flavor);

// The installation of one flavor directory, or none when it has neither the addon nor a file.
std::optional<GameInstall> install_for_flavor(const std::filesystem::path& flavor);

// Turns the collected flavor directories into installations. The first occurrence of a directory
// wins (directories compared by canonical form, or by the path itself when that cannot be made)
// and keeps the path under which it was collected.
std::vector<GameInstall> discover_flavor_installs(std::span<const std::filesystem::path> flavors);

// The whole discovery: the flavor directories of every candidate game folder, then for every
// user path (in the given order) the first directory of its upward walk that is a flavor folder
// by name or holds both "Interface" and "WTF" directories, or else the flavor directories inside
// the user path itself. The home directory is an argument so tests can point it anywhere; the
// short form uses home_dir().
std::vector<GameInstall> discover_installs(const std::optional<std::filesystem::path>& home,
                                           std::span<const std::string> user_paths);
std::vector<GameInstall> discover_installs(std::span<const std::string> user_paths);

// Where the data addon goes: path/Interface/AddOns of every installation with the companion
// addon, in list order. Installations without it get no data addon.
std::vector<std::filesystem::path> addons_dirs(std::span<const GameInstall> installs);

}  // namespace qv::core
