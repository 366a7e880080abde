#include <qv/log.h>

#include <cstdlib>
#include <mutex>

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace qv::log {
namespace {

std::mutex& creation_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<spdlog::sinks::stderr_color_sink_mt>& shared_sink() {
    static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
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
    shared_sink()->set_color_mode(color_mode_for(style));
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
