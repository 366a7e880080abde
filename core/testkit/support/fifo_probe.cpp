#include "support/fifo_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace qv::test {

FifoProbe::FifoProbe(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
    thread_ = std::thread([this] { look(); });
}

FifoProbe::~FifoProbe() { (void)opened_for_reading(); }

bool FifoProbe::opened_for_reading() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return opened_;
}

void FifoProbe::look() {
    while (!stop_) {
        // ENXIO while no reader has it open; whatever replaced the FIFO under its name is no news.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) opened_ = true;
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace qv::test
