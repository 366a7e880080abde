#pragma once
// Installing a verified package over the running program, for the form it is installed in here:
// one executable file (or an AppImage, shell/own_executable.h says which). The file is replaced by a
// rename, so a crash at any point leaves either the old program or the new one, never half of
// one; the restart replaces the process image, so the process id stays and no second instance
// ever meets the first one's single-instance name.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "updates/updates.h"

namespace qv::app {

// The file that an install replaces: the setting, else this program's own file.
std::expected<std::filesystem::path, std::string> install_target(const InstallSettings& settings);

// Writes the package beside the target under a private temporary name, flushes it, gives it the
// old file's permission bits (owner-only when there is none) and renames it over the target. The target's folder must be writable: a program
// that the system's package manager installed is updated through it.
std::expected<void, std::string> install_package(const std::filesystem::path& target, std::string_view package);

// Marks every descriptor but the standard three close-on-exec: with close_range, else one by one.
void mark_descriptors_close_on_exec();

// The default restart: execv of the program with this process's arguments, after marking the
// descriptors close-on-exec. Returns only on failure, with the reason.
std::string exec_with_same_arguments(const std::filesystem::path& program);

}  // namespace qv::app
