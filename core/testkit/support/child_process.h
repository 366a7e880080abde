#pragma once
// Outside programs a test runs for itself (a proxy, a TLS server): started by the test, stopped by
// their process id when the object goes away.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

class ChildProcess {
public:
    // Runs argv[0] (looked up in PATH) in `cwd`, its output going to `output`.
    ChildProcess(std::vector<std::string> argv, const std::filesystem::path& cwd, const std::filesystem::path& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the program still runs.
    bool running();
    // SIGTERM, then SIGKILL after a second, and reaps it.
    void stop();

private:
    pid_t pid_ = -1;
};

// A loopback port that was free a moment ago (for programs that must be told their port).
std::uint16_t free_loopback_port();

// Waits until something accepts connections on 127.0.0.1:port.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace qv::test
