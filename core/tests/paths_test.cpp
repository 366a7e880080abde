/*
 * Checks path comparison, lossy UTF-8 conversion and home-directory lookup against tables of
 * inputs and expected results. Each equality row is checked four ways: paths_equal in both
 * argument orders, path_key equality, and compare_paths returning zero. All four must agree on
 * every row.
 */
#include "fs/paths.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "support/test_support.h"

namespace {

using qv::core::paths_equal;

struct EqualityCase {
    std::string_view a, b;
    bool equal;
};

TEST(PathEquality, Table) {
    // In these rows repeated slashes, single-dot segments and a trailing slash are ignored. A '..'
    // segment is kept rather than resolved, and a leading './' keeps a path distinct from its bare
    // form. Case matters, and an empty path differs from the root.
    constexpr std::array cases{
        EqualityCase{"/a/b", "/a/b", true},
        EqualityCase{"/a/b/", "/a/b", true},
        EqualityCase{"/a/./b", "/a/b", true},
        EqualityCase{"/a//b", "/a/b", true},
        EqualityCase{"//a/b", "/a/b", true},
        EqualityCase{"/a/b/.", "/a/b", true},
        EqualityCase{"/a/../b", "/b", false},
        EqualityCase{"/a/../b", "/a/../b/", true},
        EqualityCase{"./a", "a", false},
        EqualityCase{"./a", "./a/", true},
        EqualityCase{"a/./b", "a/b", true},
        EqualityCase{"a", "/a", false},
        EqualityCase{"/A/b", "/a/b", false},
        EqualityCase{"/", "/", true},
        EqualityCase{"/", "//", true},
        EqualityCase{"", "", true},
        EqualityCase{"", "/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(paths_equal(c.b, c.a), c.equal) << "symmetry: " << c.b << " vs " << c.a;
        EXPECT_EQ(qv::core::path_key(c.a) == qv::core::path_key(c.b), c.equal) << "key: " << c.a << " vs " << c.b;
        EXPECT_EQ(qv::core::compare_paths(c.a, c.b) == 0, c.equal) << "order: " << c.a << " vs " << c.b;
    }
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    const std::array<std::pair<std::string_view, std::string_view>, 7> cases{{
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated three-byte sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte invalid
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    }};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qv::core::to_lossy_utf8(in), out);
        // Validity must match exactly the inputs that lossy conversion leaves unchanged, so one
        // table checks both functions.
        EXPECT_EQ(qv::core::is_valid_utf8(in), in == out);
    }
}

TEST(HomeDir, HomeVariableFirstThenPasswordDatabase) {
    {
        qv::test::ScopedEnv home("HOME", "/some/where");
        EXPECT_EQ(qv::core::home_dir(), std::filesystem::path("/some/where"));
    }
    // An empty HOME is treated like an unset one, so the lookup has to fall back to the password
    // database and still return a non-empty path.
    qv::test::ScopedEnv home("HOME", "");
    const auto fallback = qv::core::home_dir();
    ASSERT_TRUE(fallback.has_value());  // the test user has a password entry
    EXPECT_FALSE(fallback->empty());
}

}  // namespace
