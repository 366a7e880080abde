#pragma once
// A small wildcard matcher over the file system for the game-folder patterns.
//
// glob(3) does not fit: GLOB_PERIOD lets "*" match dot-names only in the last component, it hands
// back "." and "..", and it sorts whole path strings, so "a-b/x" comes before "a/x" although "a"
// sorts before "a-b". Here a pattern component that is exactly "*" matches any one name of that
// directory level (dot-names included, never "." or ".."), every other component is taken
// literally (no "?", "[" or escapes, so a home folder with such characters in its name still
// works), matching is case-sensitive, and the matches of each level come in ascending byte order
// of their names, whatever the locale.

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace qv::core {

// One result of the matcher: a path that exists (possibly a dangling symbolic link), or, when
// `error` is set, a directory on the way that could not be listed (then `path` names it).
struct WildcardMatch {
    std::filesystem::path path;
    std::error_code error;
};

// The matches of the pattern, depth first, each wildcard level in byte order of its names. None
// when the pattern cannot be used: it is empty, or a component mixes "*" with other characters,
// which this matcher does not take for a wildcard and will not guess at either.
std::optional<std::vector<WildcardMatch>> match_wildcard(const std::filesystem::path& pattern);

}  // namespace qv::core
