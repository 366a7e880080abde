/*
 * Resolves the application data directory. data_dir_from works only on the DataDirSources it is
 * given, with the password-database lookup passed in as a function; app_data_dir fills those
 * sources from this process's environment and getpwuid_r.
 */
#include "lib/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv::app {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_dir_from(const DataDirSources& sources,
                                                                std::string_view identifier) {
    // Only an absolute value counts: XDG_DATA_HOME="data" or "" falls through to the home
    // directory, while "/x" with identifier "a.b" gives "/x/a.b".
    if (sources.xdg_data_home && sources.xdg_data_home->starts_with('/'))
        return std::filesystem::path(*sources.xdg_data_home) / identifier;
    std::optional<std::string> home = sources.home;
    // The lookup runs only when HOME is unset or empty, and only if a function was supplied.
    if (!home || home->empty()) home = sources.password_database_home ? sources.password_database_home() : std::nullopt;
    if (!home || home->empty()) return std::unexpected(std::string("couldn't find the home directory for the data directory"));
    // For example, HOME="/home/u" gives "/home/u/.local/share/<identifier>".
    return std::filesystem::path(*home) / ".local" / "share" / identifier;
}

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
    return data_dir_from({environment("XDG_DATA_HOME"), environment("HOME"), password_database_home}, identifier);
}

std::optional<std::string> password_database_home() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns −1 when it has no suggestion, so 1024 bytes are used instead.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    // The entry's strings live in the buffer; ERANGE asks for a larger one.
    while (true) {
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops once the buffer reaches 1 MiB (1u << 20); a further ERANGE then falls
        // through to the failure return.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A zero error with a null `found` means the user has no entry.
        if (error != 0 || !found || !entry.pw_dir) return std::nullopt;
        return std::string(entry.pw_dir);
    }
}

}  // namespace qv::app
