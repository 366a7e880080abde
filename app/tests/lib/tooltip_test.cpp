/*
 * Tests tray_tooltip_text, which picks the first detail that applies to a Status and puts the
 * fixed name prefix before it. The order is an error first, then not signed in, then no
 * installations, then no download yet, and otherwise the count of markets with prices. The error
 * text is outside input. Control characters in it are written as visible escapes, bytes that are
 * not UTF-8 become U+FFFD, and every other character is kept.
 */
#include <gtest/gtest.h>

#include <array>

#include "lib/tooltip.h"

namespace qv::app {
namespace {

TEST(TrayTooltip, FirstDetailThatAppliesWins) {
    struct Case {
        std::string_view name;
        core::Status status;
        std::string_view text;
    };
    const core::StatusInstall install{"/g/_retail_", "_retail_", true, {}, false};
    const core::StatusMarket market{"EU-A-Horde", 1, 1};
    // Builds a Status from just the fields the choice reads, so each case differs only in what
    // decides it.
    auto make = [&](std::optional<std::string> error, bool signed_in, bool installs, std::optional<std::int64_t> download,
                    std::size_t markets) {
        core::Status status;
        status.error = std::move(error);
        status.signed_in = signed_in;
        if (installs) status.installs = {install};
        status.last_download = download;
        // The market count is given by copies of one market; only the number of entries shows up
        // in the text.
        status.markets.assign(markets, market);
        return status;
    };
    // The cases run down the priority order: each adds the next missing condition while keeping
    // the earlier ones out of the way.
    const std::array<Case, 8> cases{{
        {"an error wins even when not signed in", make("network: timed out", false, false, std::nullopt, 0),
         "Quorvantile: network: timed out"},
        {"an error's quotes stay, its line break is escaped", make("a \"quoted\"\nline", true, true, 5, 3),
         "Quorvantile: a \"quoted\"\\nline"},
        {"not signed in", make(std::nullopt, false, true, 5, 3), "Quorvantile: not signed in"},
        {"no installations before prices", make(std::nullopt, true, false, 5, 3), "Quorvantile: game not found"},
        {"no download yet", make(std::nullopt, true, true, std::nullopt, 0), "Quorvantile: waiting for prices"},
        {"markets without a download still wait", make(std::nullopt, true, true, std::nullopt, 2),
         "Quorvantile: waiting for prices"},
        {"a download with three markets", make(std::nullopt, true, true, 1700000000, 3),
         "Quorvantile: prices for 3 market(s)"},
        {"a download with no markets", make(std::nullopt, true, true, 0, 0), "Quorvantile: prices for 0 market(s)"},
    }};
    // A download time of 0 still counts as a download, and a present time with no markets reports
    // zero markets.
    for (const auto& c : cases) EXPECT_EQ(tray_tooltip_text(c.status), c.text) << c.name;
}

// The last problem quotes outside text: the tooltip never carries a terminal's control sequence
// or bytes that are not UTF-8, which the tray host would refuse with the whole announcement.
TEST(TrayTooltip, OutsideTextInTheProblemIsMadePrintableUtf8) {
    const std::array<std::pair<std::string_view, std::string_view>, 4> cases{{
        {"/games/\x1b]0;title\x07wow: denied", "Quorvantile: /games/\\u{1b}]0;title\\u{7}wow: denied"},
        {"site: \xC2\x9B" "31m", "Quorvantile: site: \\u{9b}31m"},
        {"/games/\xFF\xFEwow: gone", "Quorvantile: /games/\xEF\xBF\xBD\xEF\xBF\xBDwow: gone"},
        {"/spiele/Wörld\tof", "Quorvantile: /spiele/Wörld\\tof"},
    }};
    for (const auto& [error, shown] : cases) {
        core::Status status;
        status.error = std::string(error);
        EXPECT_EQ(tray_tooltip_text(status), shown) << error;
    }
}

}  // namespace
}  // namespace qv::app
