/*
 * LogCapture holds only a reference to the logger, so the logger must outlive it. The sink is
 * shared with the logger through a shared_ptr, which keeps it alive while the logger still lists
 * it. Copying is deleted so that exactly one destructor detaches that sink.
 */
#pragma once
// Records what one logger writes while the object lives.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace qv::app::tray::test {

struct LogRecord {
    spdlog::level::level_enum level;
    std::string text;
};

class LogCapture {
public:
    explicit LogCapture(spdlog::logger& logger);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::size_t count(spdlog::level::level_enum level) const;

private:
    class Sink;
    spdlog::logger& logger;
    std::shared_ptr<Sink> sink;
};

}  // namespace qv::app::tray::test
