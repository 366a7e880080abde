#pragma once
// Leveled logging with one logger per module target ("quorvantile_core::sync" and so on), all on
// one standard-error sink.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace qv::log {

inline constexpr std::string_view level_variable = "QUORVANTILE_LOG";
inline constexpr std::string_view style_variable = "QUORVANTILE_LOG_STYLE";

// Sets the filter from QUORVANTILE_LOG in spdlog's level syntax ("debug",
// "warn,quorvantile_core::sync=trace"; default info) and the colour from QUORVANTILE_LOG_STYLE
// ("auto", "always", "never"; default auto). Debian's spdlog reads only its own variable, so the
// levels are loaded here.
void init_from_env();
void init(std::string_view levels, std::string_view style);

// The logger of a target, made on first use with the filter's level for that name.
spdlog::logger& target(const std::string& name);

spdlog::logger& sync();
spdlog::logger& state();
spdlog::logger& secrets();

}  // namespace qv::log
