#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include "updates/semver.h"

namespace {

using qv::app::parse_semver;

// Each pair in ascending order; the table walks the rules of precedence one boundary at a time.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> ascending = {{
    {"0.2.0-beta.1", "0.2.0"},            // a pre-release comes before its release
    {"0.2.0-beta.2", "0.2.0-beta.10"},    // numeric identifiers by value, not by text
    {"0.2.0-beta.1", "0.2.0-beta.1.1"},   // a longer list with the same start comes after
    {"0.2.0-alpha", "0.2.0-alpha.1"},
    {"0.2.0-alpha.1", "0.2.0-alpha.beta"},  // numeric before alphanumeric
    {"0.2.0-alpha.beta", "0.2.0-beta"},
    {"0.2.0-beta.11", "0.2.0-rc.1"},
    {"0.2.0-Beta", "0.2.0-beta"},          // ASCII order: upper case first
    {"0.2.0-rc.1", "0.2.0-rc-1"},          // identifiers compare whole: "rc" before "rc-1"
    {"0.2.0", "0.2.1-beta.1"},
    {"0.2.9", "0.2.10"},
    {"0.9.0", "0.10.0"},
    {"1.99.99", "2.0.0"},
    {"18446744073709551614.0.0", "18446744073709551615.0.0"},
}};

TEST(SemVer, OrdersByPrecedence) {
    for (const auto& [lower, higher] : ascending) {
        const auto a = parse_semver(lower);
        const auto b = parse_semver(higher);
        ASSERT_TRUE(a.has_value()) << lower << ": " << a.error();
        ASSERT_TRUE(b.has_value()) << higher << ": " << b.error();
        EXPECT_LT(*a, *b) << lower << " < " << higher;
        EXPECT_GT(*b, *a) << higher << " > " << lower;
    }
}

TEST(SemVer, IgnoresBuildMetadata) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> same = {{
        {"0.2.0+build.5", "0.2.0"},
        {"0.2.0-beta.1+exp.sha.5114f85", "0.2.0-beta.1+001"},
        {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", "1.0.0"},
    }};
    for (const auto& [a, b] : same) {
        const auto x = parse_semver(a);
        const auto y = parse_semver(b);
        ASSERT_TRUE(x && y) << a << " / " << b;
        EXPECT_EQ(*x, *y) << a << " == " << b;
    }
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
    constexpr std::array<std::string_view, 18> invalid = {
        "", "0.2", "0.2.0.1", "v0.2.0", "01.2.0", "0.02.0", "0.2.00", "0.2.0-", "0.2.0-beta..1",
        "0.2.0-beta.01", "0.2.0+", "0.2.0+a..b", "0.2.0-beta_1", " 0.2.0", "0.2.0\n", "0.2.0-be\tta",
        "18446744073709551616.0.0", "0.2.-1",
    };
    for (const auto text : invalid) EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
}

}  // namespace
