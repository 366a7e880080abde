#pragma once
// Builders of fixture game trees under a temporary folder, for the tests of discovery and of
// everything that works on installations (the sync pass, the data addon, end-to-end runs).
//
// A tree is built in three steps: pick where the game folder lies (a prefix helper below, or any
// folder), then create flavor folders in it with `Flavor`, then give each flavor what the test
// needs (the companion addon, accounts with saved-variables files). Example:
//
//   TempDir home;
//   const auto game = game_dir_in_prefix(steam_prefix(home.path(), "1234"));
//   Flavor retail(game, "_retail_");
//   retail.add_addon().add_account("ACCOUNT1", "QuorvantileExport = {}\n");
//
// Every helper creates the folders it names; none of them ever looks at the real HOME.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::test {

// Where the launchers keep their Windows-style prefixes under a home folder. Each returns the
// prefix folder (the one that holds "drive_c") and creates it.
std::filesystem::path wine_prefix(const std::filesystem::path& home);  // ~/.wine
// ~/.local/share/Steam/steamapps/compatdata/<app_id>/pfx, or with `dot_steam` the same under
// ~/.steam/steam/steamapps.
std::filesystem::path steam_prefix(const std::filesystem::path& home, std::string_view app_id,
                                   bool dot_steam = false);
std::filesystem::path lutris_prefix(const std::filesystem::path& home, std::string_view name);  // ~/.local/share/lutris/prefixes/<name>
std::filesystem::path games_prefix(const std::filesystem::path& home, std::string_view name);   // ~/Games/<name>
std::filesystem::path faugus_prefix(const std::filesystem::path& home, std::string_view name);  // ~/Faugus/<name>

// The game folder inside a prefix: drive_c/Program Files (x86)/World of Warcraft, or with
// `x86` false drive_c/Program Files/World of Warcraft. Created.
std::filesystem::path game_dir_in_prefix(const std::filesystem::path& prefix, bool x86 = true);

// The saved variables of an addon that has recorded nothing yet.
inline constexpr std::string_view kEmptyExport = "QuorvantileExport = {\n}\n";

// One flavor folder of a game folder (or any folder standing for one: the name is not checked,
// so tests can build folders that must not count). Created on construction.
class Flavor {
public:
    Flavor(const std::filesystem::path& game_dir, std::string_view name);

    const std::filesystem::path& path() const { return path_; }
    // Interface/AddOns: where the data addon goes.
    std::filesystem::path addons_dir() const;
    // WTF/Account/<account>/SavedVariables/Quorvantile.lua.
    std::filesystem::path saved_variables(std::string_view account) const;

    // Installs the companion addon: Interface/AddOns/Quorvantile/Quorvantile.toc.
    Flavor& add_addon();
    // Adds an account with its saved-variables file holding `contents`. Account names are bytes:
    // they need not be valid UTF-8.
    Flavor& add_account(std::string_view account, std::string_view contents = kEmptyExport);
    // Adds an account folder with an empty SavedVariables folder and no file of the addon.
    Flavor& add_account_without_file(std::string_view account);
    // Creates the bare "Interface" and "WTF" folders, which make a folder of any name a flavor
    // folder when the user adds it.
    Flavor& add_interface_and_wtf();

private:
    std::filesystem::path path_;
};

// A symbolic link at `link` pointing to `target` (parents of `link` created).
void make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace qv::test
