// The icons made from the page's logo at build time: the sizes the program relies on, and the
// window icon's raw bytes the same picture as the packaging PNG they were taken from.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "config/config.h"
#include "shell/app.h"
#include "support/test_support.h"

namespace qv::app {
namespace {

// Checks the icons that config::build() yields. The tray PNG is decoded and must be 64x64, with a
// transparent first pixel and at least one pixel matching the mark's exact opaque RGBA colour. The
// window icon's RGBA buffer must equal, byte for byte, the decoded 32x32 packaging PNG, and the
// other packaging files must exist and be non-empty. A truncated PNG must make decode_png return
// an error. bytes_of views a string's characters as bytes without copying, so the string must
// outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Icons, TheTrayMarkIsA64PixelGoldMarkOnTransparent) {
    const auto configuration = config::build();
    ASSERT_TRUE(configuration) << configuration.error();
    const auto tray = decode_png(configuration->icons.tray_png);
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_EQ(tray->width, 64);
    EXPECT_EQ(tray->height, 64);
    // Four bytes per pixel with rows packed gives 64 * 64 * 4 = 16384, which keeps the loop below
    // and index 3 (alpha of the first pixel) in range.
    ASSERT_EQ(tray->rgba.size(), 64u * 64u * 4u);
    EXPECT_EQ(tray->rgba[3], 0) << "the corner is transparent";
    bool gold = false;
    // Steps one pixel (four bytes) at a time; gold turns true only when all four channels match
    // exactly, so a blended edge pixel does not count.
    for (std::size_t at = 0; at < tray->rgba.size(); at += 4)
        gold = gold || (tray->rgba[at] == 0xe8 && tray->rgba[at + 1] == 0xb6 && tray->rgba[at + 2] == 0x4c &&
                        tray->rgba[at + 3] == 255);
    EXPECT_TRUE(gold) << "no pixel of the mark's colour";
}

TEST(Icons, TheWindowIconIsThePackaging32PixelImage) {
    const auto configuration = config::build();
    ASSERT_TRUE(configuration) << configuration.error();
    const std::string png = qv::test::read_file(std::filesystem::path(QV_TEST_ICON_DIR) / "32x32.png");
    const auto decoded = decode_png(bytes_of(png));
    ASSERT_TRUE(decoded) << decoded.error();
    // 4096 = 32 * 32 * 4, asserted first because std::equal below walks window_rgba for as many
    // bytes as the decoded image holds.
    ASSERT_EQ(configuration->icons.window_rgba.size(), 4096u);
    EXPECT_TRUE(std::equal(decoded->rgba.begin(), decoded->rgba.end(), configuration->icons.window_rgba.begin()));
    EXPECT_EQ(configuration->icons.window_rgba[3], 0) << "the curved corner leaves the corner transparent";

    // std::filesystem::file_size throws on a missing file, which gtest reports as a failure; these
    // files are only checked to be present and non-empty.
    for (const char* name : {"128x128.png", "128x128@2x.png", "icon.icns", "icon.ico"})
        EXPECT_TRUE(std::filesystem::file_size(std::filesystem::path(QV_TEST_ICON_DIR) / name) > 0) << name;
}

TEST(Icons, ADamagedPngIsAnError) {
    // The signature, then a chunk cut short.
    const std::string truncated = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR\0\0", 10);
    // decode_png must report the cut-off chunk on its error side instead of producing an image,
    // and the message must not be empty.
    const auto decoded = decode_png(bytes_of(truncated));
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().empty());
}

}  // namespace
}  // namespace qv::app
