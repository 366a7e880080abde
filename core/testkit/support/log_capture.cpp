/*
 * Captures a logger's output by adding a sink that stores each message's level and text, and
 * removes that sink again in the destructor. Reads copy the stored lines under the sink's own
 * mutex.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace qv::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    // base_sink calls this with its mutex already held, so lines_ needs no extra lock here; the
    // payload is the bare message, without the pattern's fields.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<CapturedLine> lines_;
};

LogCapture::LogCapture(spdlog::logger& logger) : logger_(logger), sink_(std::make_shared<Sink>()) {
    logger_.sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = logger_.sinks();
    // Erases by pointer equality, so the logger's other sinks stay in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<CapturedLine> LogCapture::lines() const { return sink_->lines(); }

bool LogCapture::contains(const std::string& text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const CapturedLine& l) { return l.text.find(text) != std::string::npos; });
}

}  // namespace qv::test
