#include "shell/own_executable.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace qv::app::shell {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Whether `path` is `folder` or lies inside it, compared component by component after both are
// resolved, so "/tmp/.mount_ab" does not contain "/tmp/.mount_abc/q" and a symbolic link to
// the mount point still counts.
bool lies_under(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder, error);
    if (error) return false;
    auto [folder_end, path_at] = std::mismatch(resolved.begin(), resolved.end(), path.begin(), path.end());
    // weakly_canonical keeps a trailing separator as an empty last component.
    return folder_end == resolved.end() || (std::next(folder_end) == resolved.end() && folder_end->empty());
}

}  // namespace

std::expected<fs::path, std::string> own_executable() {
    std::error_code error;
    const fs::path running = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("couldn't find the running program: /proc/self/exe: " + error.message());
    if (running.native().ends_with(" (deleted)"))
        return std::unexpected("the running program " + running.string() + " was removed");

    const auto image = environment("APPIMAGE");
    const auto mount = environment("APPDIR");
    if (image && fs::path(*image).is_absolute() && mount && fs::path(*mount).is_absolute() &&
        lies_under(running, *mount))
        return fs::path(*image);
    return running;
}

}  // namespace qv::app::shell
