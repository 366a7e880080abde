#pragma once
// A tray image in which every pixel differs, and a few of its pixels worked out by hand.

#include <array>
#include <cstdint>

#include "shell/app.h"

namespace qv::app::tray::test {

// Pixel (x, y) is red 4x, green 4y, blue x + y, alpha 255 − x.
inline Image pattern_image(int width, int height) {
    Image image{width, height, {}};
    image.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.rgba.push_back(static_cast<std::uint8_t>(4 * x));
            image.rgba.push_back(static_cast<std::uint8_t>(4 * y));
            image.rgba.push_back(static_cast<std::uint8_t>(x + y));
            image.rgba.push_back(static_cast<std::uint8_t>(255 - x));
        }
    }
    return image;
}

struct KnownPixel {
    int x;
    int y;
    std::array<std::uint8_t, 4> argb;
};

inline constexpr std::array<KnownPixel, 3> pattern_known_pixels{{
    {0, 0, {0xff, 0x00, 0x00, 0x00}},
    {10, 20, {0xf5, 0x28, 0x50, 0x1e}},
    {63, 63, {0xc0, 0xfc, 0xfc, 0x7e}},
}};

}  // namespace qv::app::tray::test
