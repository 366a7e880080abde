#pragma once
// Which file is this program. The updater replaces that file and the autostart entry launches
// it, so both ask here and never decide it on their own.
//
// An AppImage runs from a read-only mount ($APPDIR), so the file to name is the image itself,
// which the AppImage runtime puts in $APPIMAGE. The runtime also exports both variables to every
// child it starts, so a terminal or tool that is itself an AppImage hands them on to us: $APPIMAGE
// is taken only when it is absolute and the running executable really lies under $APPDIR.
// Otherwise the running executable (/proc/self/exe) is the program.

#include <expected>
#include <filesystem>
#include <string>

namespace qv::app::shell {

// The absolute path of this program's file, or why it cannot be named (no /proc/self/exe, or
// the running executable was removed from the disk).
std::expected<std::filesystem::path, std::string> own_executable();

}  // namespace qv::app::shell
