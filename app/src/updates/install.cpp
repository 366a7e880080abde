#include "updates/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "shell/own_executable.h"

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

// The old file's permission bits, so a program others may run stays one they may run. The
// set-id and sticky bits are not carried over onto new contents. Without an old file, only the
// owner may use the new one.
mode_t new_file_mode(const std::filesystem::path& target) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return 0700;
    return old.st_mode & 0777;
}

void mark_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// One by one, for kernels without close_range or its CLOSE_RANGE_CLOEXEC (before 5.11) and
// sandboxes that refuse it: the open descriptors as /proc lists them, else every number below
// the descriptor limit.
void mark_close_on_exec_one_by_one() {
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd >= 3 && fd != own) mark_close_on_exec(static_cast<int>(fd));
        }
        ::closedir(fds);
        return;
    }
    rlimit limit{};
    const rlim_t count = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? limit.rlim_cur
                             : rlim_t{1} << 20;
    for (rlim_t fd = 3; fd < count; ++fd) mark_close_on_exec(static_cast<int>(fd));
}

}  // namespace

void mark_descriptors_close_on_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_close_on_exec_one_by_one();
}

std::expected<std::filesystem::path, std::string> install_target(const InstallSettings& settings) {
    if (settings.target) return *settings.target;
    return shell::own_executable();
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
    if (::fchmod(temp.fd, new_file_mode(target)) != 0) return failed("make executable");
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
    mark_descriptors_close_on_exec();
    ::execv(program.c_str(), argv.data());
    return fmt::format("couldn't start {}: {}", program.string(), errno_text(errno));
}

}  // namespace qv::app
