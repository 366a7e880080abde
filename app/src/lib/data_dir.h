#pragma once
// The application data directory: the user's data directory joined with the application
// identifier. Written by hand because GLib's user data directory accepts a relative
// XDG_DATA_HOME and does not fall back to the password database when HOME is unset.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::app {

struct DataDirSources {
    std::optional<std::string> xdg_data_home;  // the variable's value; none when unset
    std::optional<std::string> home;
    // The home directory of the user's entry in the password database; asked only when HOME is
    // unset or empty.
    std::function<std::optional<std::string>()> password_database_home;
};

// XDG_DATA_HOME when it holds an absolute path, else ".local/share" under the home directory
// (HOME, or the password database when HOME is unset or empty); then the identifier.
std::expected<std::filesystem::path, std::string> data_dir_from(const DataDirSources& sources,
                                                                std::string_view identifier);

// The same from this process's environment and the current user's password-database entry.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The home directory of the user running the process, from the password database.
std::optional<std::string> password_database_home();

}  // namespace qv::app
