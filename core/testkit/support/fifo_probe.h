#pragma once
// A FIFO that tells whether anyone opened it for reading. While the probe lives, a thread of its
// own keeps trying to open the FIFO's writing end without waiting: that succeeds only while some
// reader holds it open, and then the probe notes it and lets go at once, so the reader's open()
// returns and its read ends with no data; a test that forgets a non-blocking open therefore fails
// instead of hanging.

#include <atomic>
#include <filesystem>
#include <thread>

namespace qv::test {

class FifoProbe {
public:
    // Makes the FIFO at `path` (its folder must exist) and starts looking.
    explicit FifoProbe(std::filesystem::path path);
    ~FifoProbe();
    FifoProbe(const FifoProbe&) = delete;
    FifoProbe& operator=(const FifoProbe&) = delete;

    // Stops looking and gives whether a reader ever had the FIFO open.
    bool opened_for_reading();

private:
    void look();

    std::filesystem::path path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

}  // namespace qv::test
