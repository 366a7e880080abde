// The version text is a build setting, so its parse decides whether the configuration builds.

#include <gtest/gtest.h>

#include <array>

#include "config/config.h"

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
    const std::array<std::string_view, 13> refused{
        "", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-beta..1",
        "1.2.3-01", "1.2.3+", "1.2.3-béta", "18446744073709551616.0.0",
    };
    for (const auto text : refused) {
        const auto version = parse_semantic_version(text);
        EXPECT_FALSE(version) << text;
        if (!version) {
            EXPECT_NE(version.error().find(std::string(text)), std::string::npos) << version.error();
        }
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
