#pragma once
// The bytes that tools/embed-page compiles in (sources generated into the build folder).

#include <cstdint>
#include <span>

#include "config/config.h"

namespace qv::app::config::embedded {

extern const std::span<const PageFile> page_files;
extern const std::span<const std::uint8_t> content_security_policy;
extern const std::span<const std::uint8_t> window_icon_rgba;
extern const std::span<const std::uint8_t> tray_icon_png;

}  // namespace qv::app::config::embedded
