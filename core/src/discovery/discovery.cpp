#include "discovery/discovery.h"

#include <algorithm>
#include <array>
#include <utility>

#include "fs/paths.h"
#include "text/utf8.h"

namespace qv::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGameFolder = "World of Warcraft";
constexpr std::string_view kAddonFolder = "Quorvantile";
constexpr std::string_view kAddonToc = "Quorvantile.toc";
constexpr std::string_view kSavedVariablesFile = "Quorvantile.lua";

// The last component of a path text: "/g/_retail_/" gives "_retail_". "." and ".." name no
// folder of their own, so they give nothing, as does the root.
std::string_view last_component(std::string_view text) {
    const auto parts = path_components(text).parts;
    if (parts.empty()) return {};
    const std::string_view last = parts.back();
    return last == "." || last == ".." ? std::string_view{} : last;
}

// The text of the parent: everything before the last component, trailing separators removed,
// the root kept. A relative path ends its walk at its first component rather than wandering into
// whatever the working directory happens to be.
std::optional<std::string_view> parent_text(std::string_view text) {
    const auto parts = path_components(text).parts;
    if (parts.empty()) return std::nullopt;
    std::string_view prefix = text.substr(0, static_cast<std::size_t>(parts.back().data() - text.data()));
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    if (!prefix.empty()) return prefix;
    if (!text.empty() && text.front() == '/') return std::string_view("/");
    return std::nullopt;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The first directory of the upward walk from a user path that is a flavor folder: by its name
// alone (so a path inside one that does not exist yet still finds it), or by holding both
// "Interface" and "WTF" (a flavor folder under any name the user gave it).
std::optional<fs::path> flavor_of_walk(std::string_view user_path) {
    std::optional<std::string_view> dir = user_path;
    while (dir && !dir->empty()) {
        if (is_flavor_dir_name(last_component(*dir))) return fs::path(*dir);
        const fs::path p(*dir);
        if (is_dir(p / "Interface") && is_dir(p / "WTF")) return p;
        dir = parent_text(*dir);
    }
    return std::nullopt;
}

}  // namespace

bool is_flavor_dir_name(std::string_view name) {
    if (name.size() < 3 || name.front() != '_' || name.back() != '_') return false;
    // Only ASCII bytes are allowed, so the name is valid UTF-8 whenever it passes.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool is_flavor_dir_entry(const fs::directory_entry& entry) {
    if (!is_flavor_dir_name(entry.path().filename().native())) return false;
    std::error_code ec;
    return entry.is_directory(ec);
}

std::vector<fs::path> candidate_game_dirs(const std::optional<fs::path>& home) {
    if (!home || home->empty()) return {};
    const fs::path& h = *home;
    std::vector<fs::path> prefixes{h / ".wine", h / "Games/world-of-warcraft", h / "Games/battlenet"};
    constexpr std::array<std::string_view, 5> patterns{
        ".local/share/Steam/steamapps/compatdata/*/pfx",
        ".steam/steam/steamapps/compatdata/*/pfx",
        "Games/*",
        ".local/share/lutris/prefixes/*",
        "Faugus/*",
    };
    for (const std::string_view pattern : patterns) {
        auto dirs = collect_glob_dirs(h / pattern);
        prefixes.insert(prefixes.end(), std::make_move_iterator(dirs.begin()),
                        std::make_move_iterator(dirs.end()));
    }
    std::vector<fs::path> out;
    out.reserve(prefixes.size() * 2 + 2);
    for (const fs::path& prefix : prefixes) {
        out.push_back(prefix / "drive_c/Program Files (x86)" / kGameFolder);
        out.push_back(prefix / "drive_c/Program Files" / kGameFolder);
    }
    out.push_back(h / "Games" / kGameFolder);
    out.push_back(h / kGameFolder);
    return out;
}

std::vector<fs::path> candidate_game_dirs() { return candidate_game_dirs(home_dir()); }

std::optional<fs::path> next_glob_dir(const WildcardMatch& match) {
    if (match.error || !is_dir(match.path)) return std::nullopt;
    return match.path;
}

std::vector<fs::path> collect_glob_dirs(const fs::path& pattern) {
    if (!is_valid_utf8(pattern.native())) return {};
    const auto matches = match_wildcard(pattern);
    if (!matches) return {};
    std::vector<fs::path> out;
    for (const WildcardMatch& match : *matches)
        if (auto dir = next_glob_dir(match)) out.push_back(std::move(*dir));
    return out;
}

std::vector<fs::path> flavor_dirs(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (is_flavor_dir_entry(*it)) out.push_back(it->path());
    // A listing error part-way leaves the entries read so far; they are real flavor folders.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    return out;
}

std::optional<fs::path> saved_variables_file_of_entry(const fs::directory_entry& account) {
    fs::path file = account.path() / "SavedVariables" / kSavedVariablesFile;
    if (!is_regular(file)) return std::nullopt;
    return file;
}

std::vector<fs::path> saved_variables_files(const fs::path& flavor) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(flavor / "WTF" / "Account", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (auto file = saved_variables_file_of_entry(*it))
            found.emplace_back(it->path().filename().native(), std::move(*file));
    // By account name, not by the whole path text: "A-b/..." would otherwise come before "A/...".
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& entry : found) out.push_back(std::move(entry.second));
    return out;
}

std::optional<GameInstall> install_for_flavor(const fs::path& flavor) {
    GameInstall install;
    install.addon = is_regular(flavor / "Interface/AddOns" / kAddonFolder / kAddonToc);
    install.files = saved_variables_files(flavor);
    if (!install.addon && install.files.empty()) return std::nullopt;
    install.path = flavor;
    install.name = to_lossy_utf8(last_component(flavor.native()));
    return install;
}

std::vector<GameInstall> discover_flavor_installs(std::span<const fs::path> flavors) {
    std::vector<GameInstall> out;
    std::vector<fs::path> seen;
    for (const fs::path& flavor : flavors) {
        std::error_code ec;
        fs::path canonical = fs::canonical(flavor, ec);
        if (ec) canonical = flavor;
        const bool repeat = std::any_of(seen.begin(), seen.end(), [&](const fs::path& s) {
            return paths_equal(s.native(), canonical.native());
        });
        if (repeat) continue;
        seen.push_back(std::move(canonical));
        if (auto install = install_for_flavor(flavor)) out.push_back(std::move(*install));
    }
    return out;
}

std::vector<GameInstall> discover_installs(const std::optional<fs::path>& home,
                                           std::span<const std::string> user_paths) {
    std::vector<fs::path> flavors;
    for (const fs::path& candidate : candidate_game_dirs(home)) {
        auto found = flavor_dirs(candidate);
        flavors.insert(flavors.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
    }
    for (const std::string& user_path : user_paths) {
        if (auto flavor = flavor_of_walk(user_path)) {
            flavors.push_back(std::move(*flavor));
            continue;
        }
        // A game folder the user added: its flavor folders.
        auto found = flavor_dirs(user_path);
        flavors.insert(flavors.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
    }
    return discover_flavor_installs(flavors);
}

std::vector<GameInstall> discover_installs(std::span<const std::string> user_paths) {
    return discover_installs(home_dir(), user_paths);
}

std::vector<fs::path> addons_dirs(std::span<const GameInstall> installs) {
    std::vector<fs::path> out;
    for (const GameInstall& install : installs)
        if (install.addon) out.push_back(install.path / "Interface" / "AddOns");
    return out;
}

}  // namespace qv::core
