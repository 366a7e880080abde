/*
 * Attaches a private spdlog sink to one logger for the lifetime of a LogCapture and detaches it in
 * the destructor. The sink keeps each message's level and payload text, and readers take a copy
 * under the sink's mutex. base_sink locks that same mutex around sink_it_, so a copy never sees a
 * record that is only half appended, even when another thread is logging.
 */
#include "support/log_capture.h"

#include <algorithm>

namespace qv::app::tray::test {

// Records pile up for as long as the sink stays attached; nothing ever clears them.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> copy() {
        std::lock_guard lock(mutex_);
        return records;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        // The payload is copied into a std::string because the log_msg's buffer does not outlive
        // this call.
        records.push_back({message.level, std::string(message.payload.begin(), message.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<LogRecord> records;
};

LogCapture::LogCapture(spdlog::logger& target) : logger(target), sink(std::make_shared<Sink>()) {
    logger.sinks().push_back(sink);
}

LogCapture::~LogCapture() {
    auto& sinks = logger.sinks();
    // Erase-remove takes out only the entries equal to this capture's sink pointer, so the
    // logger's other sinks keep their order.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

std::vector<LogRecord> LogCapture::records() const { return sink->copy(); }

// Counts records of exactly this level, not this level and above.
std::size_t LogCapture::count(spdlog::level::level_enum level) const {
    const auto all = records();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [level](const LogRecord& record) { return record.level == level; }));
}

}  // namespace qv::app::tray::test
