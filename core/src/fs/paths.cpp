/*
 * Splits path text into components by hand and builds equality, a hash key and an ordering from
 * that one split, so the three agree. home_dir finds the home directory in the environment or the
 * password database.
 */
#include "fs/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <compare>
#include <cstdlib>
#include <vector>

namespace qv::core {

// Example: "./a//b/./c/" gives a relative path with [".", "a", "b", "c"], and "/./a" gives an
// absolute one with ["a"]. ".." stays as text and is never resolved.
PathComponents path_components(std::string_view p) {
    PathComponents c;
    c.absolute = !p.empty() && p.front() == '/';
    bool first = true;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        if (i >= p.size()) break;
        std::size_t end = p.find('/', i);
        if (end == std::string_view::npos) end = p.size();
        std::string_view part = p.substr(i, end - i);
        // A leading "." of a relative path is kept: "./a" names something else than "a" for
        // the user who typed it.
        if (part != "." || (first && !c.absolute)) c.parts.push_back(part);
        first = false;
        i = end;
    }
    return c;
}

bool paths_equal(std::string_view a, std::string_view b) {
    const PathComponents ca = path_components(a), cb = path_components(b);
    return ca.absolute == cb.absolute && ca.parts == cb.parts;
}

std::string path_key(std::string_view path) {
    const PathComponents c = path_components(path);
    // Examples: "/a//b/" gives "/a/b", "./x/" gives "./x", "/" gives "/", and an empty path gives
    // the empty key.
    std::string key = c.absolute ? "/" : "";
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        if (i > 0) key += '/';
        key += c.parts[i];
    }
    return key;
}

int compare_paths(std::string_view a, std::string_view b) {
    const PathComponents ca = path_components(a), cb = path_components(b);
    // Every relative path sorts before every absolute one, whatever their components.
    if (ca.absolute != cb.absolute) return ca.absolute ? 1 : -1;
    const auto order = std::lexicographical_compare_three_way(ca.parts.begin(), ca.parts.end(), cb.parts.begin(),
                                                              cb.parts.end());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    // Used when HOME is unset or empty: the password entry for the real user id, read into a fixed
    // 16384-byte buffer.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace qv::core
