#pragma once
// Captures what one of the core's loggers prints while the object lives, so tests can check
// what went to the log (and what never may, such as a token).

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace qv::test {

struct CapturedLine {
    spdlog::level::level_enum level;
    std::string text;
};

class LogCapture {
public:
    // Adds a sink to the logger; the logger must not be written from another thread while the
    // sink is added or removed.
    explicit LogCapture(spdlog::logger& logger);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> lines() const;
    // Whether some line holds `text`.
    bool contains(const std::string& text) const;

    class Sink;

private:
    spdlog::logger& logger_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace qv::test
