/*
 * Validates a tray Image's RGBA buffer and reorders its bytes for a StatusNotifierItem pixmap. The
 * conversion runs check_image first, so its loop can read four bytes per pixel with no bounds
 * check of its own.
 */
#include "shell/tray/icon_pixels.h"

#include <cstddef>
#include <fmt/format.h>

namespace qv::app::tray {

std::expected<void, std::string> check_image(const Image& image) {
    if (image.width <= 0 || image.height <= 0) {
        return std::unexpected(
            fmt::format("the tray image has no pixels ({} × {})", image.width, image.height));
    }
    // Multiplied in size_t so width × height × 4 cannot wrap in int; for example, 22 × 22 needs
    // 1936 bytes.
    const auto expected_bytes =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    if (image.rgba.size() != expected_bytes) {
        return std::unexpected(fmt::format("the tray image is {} × {} but holds {} bytes, not {}",
                                           image.width, image.height, image.rgba.size(),
                                           expected_bytes));
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> argb32_network_order(const Image& image) {
    if (auto checked = check_image(image); !checked) return std::unexpected(checked.error());
    std::vector<std::uint8_t> argb(image.rgba.size());
    // After the check the length is a multiple of four, so each pixel's R, G, B, A at i to i+3
    // moves to A, R, G, B without reading past the end.
    for (std::size_t i = 0; i < argb.size(); i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
    }
    return argb;
}

}  // namespace qv::app::tray
