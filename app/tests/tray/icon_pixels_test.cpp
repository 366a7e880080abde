// The tray image as IconPixmap carries it: ARGB32 with the alpha byte first, in network order.

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "shell/tray/icon_pixels.h"
#include "support/test_image.h"

namespace qv::app::tray {
namespace {

// Checks byte order at known pixels of a 64 × 64 pattern image, 4 bytes per pixel with rows laid
// end to end.
TEST(IconPixels, EachPixelBecomesAlphaRedGreenBlue) {
    const Image image = test::pattern_image(64, 64);
    const auto argb = argb32_network_order(image);
    ASSERT_TRUE(argb.has_value()) << argb.error();
    ASSERT_EQ(argb->size(), 64u * 64u * 4u);
    for (const test::KnownPixel& pixel : test::pattern_known_pixels) {
        // Byte offset of pixel (x, y); for example (3, 2) starts at (2 × 64 + 3) × 4 = 524.
        const std::size_t at = (static_cast<std::size_t>(pixel.y) * 64 + pixel.x) * 4;
        const std::array<std::uint8_t, 4> got{(*argb)[at], (*argb)[at + 1], (*argb)[at + 2],
                                              (*argb)[at + 3]};
        EXPECT_EQ(got, pixel.argb) << pixel.x << "," << pixel.y;
    }
}

TEST(IconPixels, ABrokenImageIsRefused) {
    struct Case {
        Image image;
        const char* error;
    };
    // A negative width is refused like an empty image. The last case is one byte short of 2 × 2 ×
    // 4 = 16, so a size check must compare the buffer against width × height × 4.
    const std::array cases{
        Case{Image{0, 0, {}}, "the tray image has no pixels (0 × 0)"},
        Case{Image{-1, 4, {}}, "the tray image has no pixels (-1 × 4)"},
        Case{Image{2, 2, std::vector<std::uint8_t>(15)},
             "the tray image is 2 × 2 but holds 15 bytes, not 16"},
    };
    for (const Case& c : cases) {
        const auto argb = argb32_network_order(c.image);
        ASSERT_FALSE(argb.has_value()) << c.error;
        EXPECT_EQ(argb.error(), c.error);
    }
}

}  // namespace
}  // namespace qv::app::tray
