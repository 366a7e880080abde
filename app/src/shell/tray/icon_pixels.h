#pragma once
// The tray image in the form a StatusNotifierItem's IconPixmap carries it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "shell/app.h"

namespace qv::app::tray {

// ARGB32 in network byte order: for each pixel, rows top to bottom, the bytes A, R, G, B.
// Fails when the image is empty or its byte count does not match its size.
std::expected<std::vector<std::uint8_t>, std::string> argb32_network_order(const Image& image);

// Checks what argb32_network_order checks, for callers that keep the RGBA bytes.
std::expected<void, std::string> check_image(const Image& image);

}  // namespace qv::app::tray
