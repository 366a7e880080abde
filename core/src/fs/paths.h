#pragma once
// Path helpers shared by the core and the desktop program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::core {

// Two paths are equal when their component sequences are equal: repeated and trailing separators
// and "." components (except a leading one) do not count, ".." is kept as it is, a relative path
// never equals an absolute one, and components compare byte by byte. std::filesystem's == treats
// "/a/b/" and "/a/b" as different, so this is our own.
bool paths_equal(std::string_view a, std::string_view b);

// A path text split into its components, each a view into the text: repeated and trailing
// separators and "." components (except a leading one of a relative path) are left out.
struct PathComponents {
    bool absolute = false;
    std::vector<std::string_view> parts;
};
PathComponents path_components(std::string_view path);

// One text per class of equal paths: the components joined by "/", with a leading "/" for an
// absolute path. Two paths are equal exactly when their keys are, so it can key a hash map.
std::string path_key(std::string_view path);

// An order that agrees with paths_equal: relative before absolute, then component by component,
// each compared byte by byte. Negative, zero or positive like strcmp.
int compare_paths(std::string_view a, std::string_view b);

// The user's home directory: HOME when set and not empty, else the password database's entry
// for the real user id, else none.
std::optional<std::filesystem::path> home_dir();

}  // namespace qv::core
