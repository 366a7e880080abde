#include "updates/install.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace qv::app {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Closes the descriptor when it goes; the temporary file is removed unless kept.
struct TempFile {
    int fd = -1;
    std::string path;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads the NUL-separated argument list the kernel keeps for this process.
std::vector<std::string> own_arguments() {
    std::string all;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

}  // namespace

std::expected<std::filesystem::path, std::string> install_target(const InstallSettings& settings) {
    if (settings.target) return *settings.target;
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage == '/') return std::filesystem::path(appimage);
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(fmt::format("couldn't find the running program: {}", error.message()));
    if (exe.native().ends_with(" (deleted)"))
        return std::unexpected(fmt::format("the running program {} was removed", exe.string()));
    return exe;
}

std::expected<void, std::string> install_package(const std::filesystem::path& target, std::string_view package) {
    const std::filesystem::path folder = target.parent_path();
    if (::access(folder.c_str(), W_OK) != 0)
        return std::unexpected(fmt::format(
            "Quorvantile can't replace {} because its folder is not writable ({}). If the system's package "
            "manager installed it, update it through the package manager.",
            target.string(), errno_text(errno)));

    // mkstemp makes it readable and writable by its owner only, so nobody else can slip other
    // bytes into it before the rename.
    TempFile temp;
    std::string name = (folder / ".quorvantile-update-XXXXXX").string();
    temp.fd = ::mkstemp(name.data());
    if (temp.fd < 0) return std::unexpected(fmt::format("couldn't create a file in {}: {}", folder.string(), errno_text(errno)));
    temp.path = name;
    auto failed = [&](std::string_view step) {
        return std::unexpected(fmt::format("couldn't {} {}: {}", step, temp.path, errno_text(errno)));
    };
    if (!write_all(temp.fd, package)) return failed("write");
    if (::fchmod(temp.fd, 0700) != 0) return failed("make executable");
    if (::fsync(temp.fd) != 0) return failed("flush");
    if (::close(temp.fd) != 0) {
        temp.fd = -1;
        return failed("close");
    }
    temp.fd = -1;
    if (::rename(temp.path.c_str(), target.c_str()) != 0)
        return std::unexpected(fmt::format("couldn't replace {}: {}", target.string(), errno_text(errno)));
    temp.keep = true;

    // The rename is only durable once the folder itself is on disk.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::string exec_with_same_arguments(const std::filesystem::path& program) {
    std::vector<std::string> args = own_arguments();
    if (args.empty()) args.push_back(program.string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Nothing of this image may live on in the next one: an inherited bus connection would keep
    // the single-instance name.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv.data());
    return fmt::format("couldn't start {}: {}", program.string(), errno_text(errno));
}

}  // namespace qv::app
