#pragma once
// Start with the computer: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop,
// that launches the program with its launcher arguments. Written by hand: it is one small file
// whose Exec line must be quoted exactly as the Desktop Entry format asks.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app::shell {

// One argument of an Exec line: quoted when the Desktop Entry format reserves one of its characters,
// with the quoting's escapes and then the string value's escapes applied, "%" doubled.
std::string exec_argument(std::string_view argument);

struct AutostartEntry {
    std::string identifier;   // the file's name without ".desktop"
    std::string name;         // Name=
    std::string comment;      // Comment=
    std::vector<std::string> arguments;  // after the program
};

// The entry's text for the program at `program`.
std::string autostart_entry_text(const AutostartEntry& entry, std::string_view program);

// $XDG_CONFIG_HOME when absolute, else ~/.config ($HOME, or the password database's entry).
std::expected<std::filesystem::path, std::string> config_home();

// Nothing when a desktop session can launch `program` from an entry, else why not: GLib's
// launcher and systemd's autostart generator both refuse an Exec line whose program is not
// valid UTF-8 or holds a "%", although the entry's format can write one.
std::expected<void, std::string> check_launchable(std::string_view program);

class Autostart {
public:
    explicit Autostart(AutostartEntry desktop_entry) : entry(std::move(desktop_entry)) {}

    // Writes the entry for this program's own file (shell/own_executable.h); when no session
    // could launch that file, writes nothing and says why.
    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;
    std::expected<bool, std::string> is_enabled() const;

private:
    std::expected<std::filesystem::path, std::string> entry_path() const;
    AutostartEntry entry;
};

}  // namespace qv::app::shell
