#include <qv/log.h>

#include <cstdlib>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <qv/text.h>

namespace qv::log {
namespace {

std::mutex& creation_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<spdlog::sinks::stderr_color_sink_mt>& terminal_sink() {
    static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    return sink;
}

// Records carry outside text (paths, scan headers, the site's messages). Escaping it here, once,
// covers every record of the core and the program: none can clear or recolour the terminal or
// forge a line of its own, whatever a call site forgot.
class PrintableSink final : public spdlog::sinks::sink {
public:
    explicit PrintableSink(std::shared_ptr<spdlog::sinks::sink> target) : inner(std::move(target)) {}
    void log(const spdlog::details::log_msg& msg) override {
        const std::string printable = core::printable_text(std::string_view(msg.payload.data(), msg.payload.size()));
        spdlog::details::log_msg escaped = msg;
        escaped.payload = printable;
        inner->log(escaped);
    }
    void flush() override { inner->flush(); }
    void set_pattern(const std::string& pattern) override { inner->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::sink> inner;
};

std::shared_ptr<spdlog::sinks::sink>& shared_sink() {
    static std::shared_ptr<spdlog::sinks::sink> sink = std::make_shared<PrintableSink>(terminal_sink());
    return sink;
}

spdlog::color_mode color_mode_for(std::string_view style) {
    if (style == "always") return spdlog::color_mode::always;
    if (style == "never") return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

std::string env_or_empty(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? value : "";
}

}  // namespace

void init(std::string_view levels, std::string_view style) {
    std::lock_guard lock(creation_mutex());
    terminal_sink()->set_color_mode(color_mode_for(style));
    spdlog::set_level(spdlog::level::info);
    if (!levels.empty()) spdlog::cfg::helpers::load_levels(std::string(levels));
}

void init_from_env() { init(env_or_empty(level_variable), env_or_empty(style_variable)); }

spdlog::logger& target(const std::string& name) {
    std::lock_guard lock(creation_mutex());
    if (auto existing = spdlog::get(name)) return *existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    // Takes the level that the filter gave this name, else the global one.
    spdlog::initialize_logger(logger);
    return *logger;
}

spdlog::logger& sync() {
    static spdlog::logger& l = target("quorvantile_core::sync");
    return l;
}

spdlog::logger& state() {
    static spdlog::logger& l = target("quorvantile_core::state");
    return l;
}

spdlog::logger& secrets() {
    static spdlog::logger& l = target("quorvantile_core::secrets");
    return l;
}

}  // namespace qv::log
