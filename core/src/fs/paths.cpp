#include "fs/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <compare>
#include <cstdlib>
#include <vector>

namespace qv::core {
namespace {


// Length of the valid UTF-8 sequence at the start of s, or 0 when it starts with an invalid
// byte; for an invalid start, `bad` is how many bytes form the maximal invalid subpart.
std::size_t valid_sequence(std::string_view s, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(0);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char b = byte(k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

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
    std::string key = c.absolute ? "/" : "";
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        if (i > 0) key += '/';
        key += c.parts[i];
    }
    return key;
}

int compare_paths(std::string_view a, std::string_view b) {
    const PathComponents ca = path_components(a), cb = path_components(b);
    if (ca.absolute != cb.absolute) return ca.absolute ? 1 : -1;
    const auto order = std::lexicographical_compare_three_way(ca.parts.begin(), ca.parts.end(), cb.parts.begin(),
                                                              cb.parts.end());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        const std::size_t n = valid_sequence(bytes.substr(i), bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        const std::size_t n = valid_sequence(bytes.substr(i), bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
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
