/*
 * Creates the folders of fixture game installations under a home folder that the caller chooses.
 * Each prefix helper joins a fixed relative path to `home` and creates it through `made`, and
 * `game_dir_in_prefix` adds the game folder below a prefix. `Flavor` roots its helpers at a folder
 * it creates on construction. Builders return the created path or the `Flavor` itself, so calls
 * chain, and nothing here reads the environment.
 */
#include "support/game_tree.h"

#include "support/test_support.h"

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// Creates `dir` with any missing parents and returns it, so each helper can build and return a
// path in one expression; a folder that already exists is no error for create_directories.
fs::path made(fs::path dir) {
    fs::create_directories(dir);
    return dir;
}

}  // namespace

fs::path wine_prefix(const fs::path& home) { return made(home / ".wine"); }

fs::path steam_prefix(const fs::path& home, std::string_view app_id, bool dot_steam) {
    // `dot_steam` picks one of the two steamapps roots, and `app_id` is used unchanged as one path
    // part: home "/h", app "1234", false gives
    // /h/.local/share/Steam/steamapps/compatdata/1234/pfx.
    const fs::path steamapps =
        dot_steam ? home / ".steam/steam/steamapps" : home / ".local/share/Steam/steamapps";
    return made(steamapps / "compatdata" / app_id / "pfx");
}

fs::path lutris_prefix(const fs::path& home, std::string_view name) {
    return made(home / ".local/share/lutris/prefixes" / name);
}

fs::path games_prefix(const fs::path& home, std::string_view name) {
    return made(home / "Games" / name);
}

fs::path faugus_prefix(const fs::path& home, std::string_view name) {
    return made(home / "Faugus" / name);
}

fs::path game_dir_in_prefix(const fs::path& prefix, bool x86) {
    return made(prefix / "drive_c" / (x86 ? "Program Files (x86)" : "Program Files") /
                "World of Warcraft");
}

// The folder is created in the initializer, so it exists before any add_ call runs.
Flavor::Flavor(const fs::path& game_dir, std::string_view name) : path_(made(game_dir / name)) {}

// Only computed here; add_addon creates the Quorvantile folder below it.
fs::path Flavor::addons_dir() const { return path_ / "Interface" / "AddOns"; }

// Only computed, not created; add_account and add_account_without_file create its parent folders.
fs::path Flavor::saved_variables(std::string_view account) const {
    return path_ / "WTF" / "Account" / account / "SavedVariables" / "Quorvantile.lua";
}

Flavor& Flavor::add_addon() {
    const fs::path toc = made(addons_dir() / "Quorvantile") / "Quorvantile.toc";
    // The SavedVariables line names QuorvantileExport; write_file truncates, so a second call
    // leaves one identical file.
    write_file(toc, "## Interface: 110000\n## Title: Quorvantile\n## SavedVariables: QuorvantileExport\n");
    return *this;
}

Flavor& Flavor::add_account(std::string_view account, std::string_view contents) {
    const fs::path file = saved_variables(account);
    // The parents must exist first, because write_file throws when it cannot open the file.
    fs::create_directories(file.parent_path());
    write_file(file, contents);
    return *this;
}

Flavor& Flavor::add_account_without_file(std::string_view account) {
    fs::create_directories(saved_variables(account).parent_path());
    return *this;
}

Flavor& Flavor::add_interface_and_wtf() {
    fs::create_directories(path_ / "Interface");
    fs::create_directories(path_ / "WTF");
    return *this;
}

void make_symlink(const fs::path& target, const fs::path& link) {
    // Only the link's parents are created, not the target, so the link may point at a path that
    // does not exist; create_symlink throws if `link` already exists.
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

}  // namespace qv::test
