// One parser for the program's own version (a build setting, so its parse decides whether the
// configuration builds) and for the versions release manifests offer.

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "config/semantic_version.h"

namespace qv::app::config {
namespace {

TEST(SemanticVersion, AcceptsTheStrictForm) {
    const auto version = parse_semantic_version("0.2.0-beta.1");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->major, 0u);
    EXPECT_EQ(version->minor, 2u);
    EXPECT_EQ(version->patch, 0u);
    EXPECT_EQ(version->pre_release, (std::vector<std::string>{"beta", "1"}));
    EXPECT_TRUE(version->build.empty());

    const auto with_build = parse_semantic_version("10.20.30-rc.1-x+build.007");
    ASSERT_TRUE(with_build) << with_build.error();
    EXPECT_EQ(with_build->pre_release, (std::vector<std::string>{"rc", "1-x"}));
    EXPECT_EQ(with_build->build, (std::vector<std::string>{"build", "007"}));  // build numbers may lead with 0
}

TEST(SemanticVersion, RefusesWhatIsNotOne) {
    const std::array<std::string_view, 30> refused{
        "", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "0.2.00", "1.2.3-", "1.2.3-beta..1",
        "1.2.3-01", "1.2.3+", "0.2.0+a..b", "1.2.3-béta", "0.2.0-beta_1", " 0.2.0", "0.2.0\n", "0.2.0-be\tta",
        "18446744073709551616.0.0", "0.18446744073709551616.0", "0.2.-1", "1.2.3-18446744073709551616",
        "0.2", "0.2.0.1", "v0.2.0", "01.2.0", "0.02.0", "0.2.0-", "0.2.0-beta..1", "0.2.0-beta.01",
    };
    for (const auto text : refused) {
        const auto version = parse_semantic_version(text);
        EXPECT_FALSE(version) << '"' << text << '"';
        if (!version) {
            // The refusal names the text, so a user who set or was offered it sees which one.
            std::string named = "\"";
            named += text;
            named += "\" is not a semantic version: ";
            EXPECT_TRUE(version.error().starts_with(named)) << version.error();
        }
    }
}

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

TEST(SemanticVersion, OrdersByPrecedence) {
    for (const auto& [lower, higher] : ascending) {
        const auto a = parse_semantic_version(lower);
        const auto b = parse_semantic_version(higher);
        ASSERT_TRUE(a.has_value()) << lower << ": " << a.error();
        ASSERT_TRUE(b.has_value()) << higher << ": " << b.error();
        EXPECT_LT(*a, *b) << lower << " < " << higher;
        EXPECT_GT(*b, *a) << higher << " > " << lower;
    }
}

TEST(SemanticVersion, IgnoresBuildMetadata) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> same = {{
        {"0.2.0+build.5", "0.2.0"},
        {"0.2.0-beta.1+exp.sha.5114f85", "0.2.0-beta.1+001"},
        {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", "1.0.0"},
    }};
    for (const auto& [a, b] : same) {
        const auto x = parse_semantic_version(a);
        const auto y = parse_semantic_version(b);
        ASSERT_TRUE(x && y) << a << " / " << b;
        EXPECT_EQ(*x, *y) << a << " == " << b;
    }
}

TEST(Configuration, BuildsWithItsVersionParsed) {
    const auto configuration = build();
    ASSERT_TRUE(configuration) << configuration.error();
    EXPECT_EQ(configuration->identity.version_text, "0.2.0-beta.1");
    EXPECT_EQ(configuration->identity.version.pre_release, (std::vector<std::string>{"beta", "1"}));
    ASSERT_EQ(configuration->windows.size(), 1u);
    EXPECT_EQ(configuration->icons.window_rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(configuration->updater.public_key.size(), 152u);
}

}  // namespace
}  // namespace qv::app::config
