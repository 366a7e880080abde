/*
 * Creates, removes and checks an XDG autostart entry that launches the running executable.
 * config_home picks the base folder and entry_path adds autostart/<identifier>.desktop to it.
 * enable first confirms that a session could launch the executable's path. It then renders the
 * entry with autostart_entry_text, which quotes each Exec word through exec_argument and escapes
 * string values through escape_value, and writes the file through a temporary file and a rename.
 * disable and is_enabled only touch that same path, and every failure comes back as text naming
 * the path and the system's message.
 */
#include "shell/autostart.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "shell/own_executable.h"

namespace qv::app::shell {

namespace fs = std::filesystem;

namespace {

// Characters for which the Desktop Entry format requires an argument to be quoted.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

// Applies the string-value escapes of the Desktop Entry format: a backslash, newline, tab or
// carriage return each becomes two characters, and every other byte passes through unchanged, so
// a\b becomes a\\b.
std::string escape_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Prefers a non-empty $HOME and otherwise uses the home directory that the password database gives
// for the real user id; the empty result is what config_home reports as having no home.
std::string home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

std::string error_text(const fs::path& path, const std::error_code& error) {
    return path.string() + ": " + error.message();
}

}  // namespace

// Works in three layers whose order matters: quoting, then the string-value escapes, then "%"
// doubling. Example: a b$ holds a space, so it becomes "a b\$"; escape_value then doubles the
// backslash, giving "a b\\$".
std::string exec_argument(std::string_view argument) {
    std::string quoted;
    // An empty argument is quoted as "" so that it stays an argument of its own instead of
    // vanishing from the line.
    const bool needs_quotes = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    if (needs_quotes) {
        quoted += '"';
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    std::string out;
    // Doubling "%" after all other escaping keeps a literal percent from reading as a field code,
    // so 50% becomes 50%%.
    for (const char c : escape_value(quoted)) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// Does no validity check of its own; enable runs check_launchable before it reaches this function.
std::string autostart_entry_text(const AutostartEntry& entry, std::string_view program) {
    std::string exec = exec_argument(program);
    // Appended, not " " + a temporary: that form draws a bogus -Wrestrict from GCC 12 at -O3
    // (GCC bug 105651).
    for (const auto& argument : entry.arguments) {
        exec += ' ';
        exec += exec_argument(argument);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + escape_value(entry.name) + "\n"
           "Comment=" + escape_value(entry.comment) + "\n"
           "Exec=" + exec + "\n"
           "StartupNotify=false\n"
           "Terminal=false\n";
}

// A relative or unset XDG_CONFIG_HOME falls back to ~/.config.
std::expected<fs::path, std::string> config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const std::string home = home_directory();
    if (home.empty()) return std::unexpected(std::string("no home directory to keep the autostart entry in"));
    return fs::path(home) / ".config";
}

std::expected<void, std::string> check_launchable(std::string_view program) {
    // GLib's own rule, since GLib's key file is what reads the entry.
    if (!g_utf8_validate(program.data(), static_cast<gssize>(program.size()), nullptr))
        return std::unexpected(std::string(
            "Quorvantile can't start with the computer: the path of its program is not valid UTF-8, and "
            "desktop sessions don't start such a program. Move Quorvantile to a folder whose name is plain text."));
    // Refused even though exec_argument could double the "%", because the launchers named in the
    // header reject such a program.
    if (program.find('%') != std::string_view::npos)
        return std::unexpected(fmt::format(
            "Quorvantile can't start with the computer from {}: the path holds a \"%\", and desktop sessions "
            "don't start such a program. Move Quorvantile to a folder without \"%\" in its name.",
            program));
    return {};
}

std::expected<fs::path, std::string> Autostart::entry_path() const {
    auto base = config_home();
    if (!base) return std::unexpected(base.error());
    return *base / "autostart" / (entry.identifier + ".desktop");
}

// Nothing on disk changes until the path, the executable and its launchability have all been
// checked.
std::expected<void, std::string> Autostart::enable() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    auto program = own_executable();
    if (!program) return std::unexpected(program.error());
    if (auto launchable = check_launchable(program->native()); !launchable) return launchable;

    std::error_code error;
    // Creates the autostart folder and any missing parents; a folder that already exists is not an
    // error.
    fs::create_directories(path->parent_path(), error);
    if (error) return std::unexpected(error_text(path->parent_path(), error));

    // Written beside the entry and renamed over it, so a session that starts meanwhile never
    // reads half an entry.
    const fs::path temporary = path->string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << autostart_entry_text(entry, program->native());
        // errno is saved before the cleanup, which may overwrite it.
        if (!out.flush()) {
            const int saved = errno;
            fs::remove(temporary, error);
            return std::unexpected(temporary.string() + ": " + std::strerror(saved));
        }
    }
    // The rename replaces an entry that is already there, so enabling twice leaves one current
    // entry.
    fs::rename(temporary, *path, error);
    if (error) {
        // The text is built before the cleanup because the cleanup reuses the same error_code.
        const std::string text = error_text(*path, error);
        fs::remove(temporary, error);
        return std::unexpected(text);
    }
    return {};
}

std::expected<void, std::string> Autostart::disable() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    // Removing a file that is not there sets no error, so disabling an absent entry succeeds.
    fs::remove(*path, error);
    if (error) return std::unexpected(error_text(*path, error));
    return {};
}

std::expected<bool, std::string> Autostart::is_enabled() const {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code error;
    const bool present = fs::is_regular_file(*path, error);
    // A missing file or folder reads as not enabled, while any other failure, such as a refused
    // permission, is reported.
    if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error_text(*path, error));
    return present;
}

}  // namespace qv::app::shell
