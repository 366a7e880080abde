// A stand-in for the restart after an install: it holds descriptors that must not live on in the
// next image (as the session bus connection must not), refuses itself close_range when asked, as
// an older kernel or a sandbox does, and restarts into itself. The restarted image prints the
// descriptors it still has.
//
//   exec_probe [--no-close-range]

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updates/install.h"

namespace {

constexpr const char* restarted_marker = "QV_EXEC_PROBE_RESTARTED";

// close_range fails with ENOSYS from here on, in this image and the next. (The filter checks
// the call's number only: enough for a probe that runs as a native program.)
bool refuse_close_range() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{.len = sizeof filter / sizeof filter[0], .filter = filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int report_descriptors() {
    std::string open;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return 4;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // Appended piece by piece: " " + a temporary string draws GCC 12's bogus -Wrestrict at -O3
        // (GCC bug 105651).
        if (fd > 2 && fd != ::dirfd(fds)) open.append(" ").append(entry->d_name);
    }
    ::closedir(fds);
    std::printf("descriptors left:%s\n", open.empty() ? " none" : open.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(restarted_marker)) return report_descriptors();

    // Deliberately without O_CLOEXEC; one low, one high, as a library may dup its socket up.
    const int low = ::open("/dev/null", O_RDONLY);
    if (low < 0 || ::dup2(low, 200) != 200) return 5;
    if (argc > 1 && std::strcmp(argv[1], "--no-close-range") == 0) {
        if (!refuse_close_range()) {
            std::printf("couldn't refuse close_range: %s\n", std::strerror(errno));
            return 6;
        }
        std::printf("close_range refused: %s\n",
                    ::syscall(SYS_close_range, ~0U, ~0U, 0) != 0 ? std::strerror(errno) : "not at all");
    }
    ::setenv(restarted_marker, "1", 1);
    std::fflush(stdout);
    const std::string failure = qv::app::exec_with_same_arguments("/proc/self/exe");
    std::printf("restart failed: %s\n", failure.c_str());
    return 1;
}
