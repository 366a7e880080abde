// The key setting and the signature file's form; the signature checks themselves run end to end
// in check_test.cpp.
#include <array>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/release_world.h"
#include "updates/minisign.h"

namespace {

using namespace qv::test;
using qv::app::parse_public_key_setting;
using qv::app::verify_package;
using ::testing::HasSubstr;

// Passes only if the parsed key matches the one signature_for signs with, and the signed version
// matches the required "1.0.0".
TEST(Minisign, ReadsTheKeySettingOfTheRealTool) {
    const std::string setting = release_key().setting();
    // Pins the length of the setting exactly as release_key produces it.
    EXPECT_EQ(setting.size(), 152u);
    const auto key = parse_public_key_setting(setting);
    ASSERT_TRUE(key.has_value()) << key.error();
    const std::string package = "bytes";
    EXPECT_TRUE(verify_package(*key, {.package = package, .signature_file = signature_for(package, "1.0.0"),
                                      .signed_version = "1.0.0"}));
}

TEST(Minisign, RefusesAMalformedKeySetting) {
    const std::string record = "RWT7Eo44mJt/MbhY0JXmkSGgGO6bRJneAPRHSBHDiLHkJJ3p6Os2Qne1";
    const std::string comment = "untrusted comment: minisign public key 317F9B98388E12FB\n";
    struct Case {
        const char* name;
        std::string setting;
        const char* error;
    };
    // The setting is Base64 of a text file. By these cases, it must have exactly two lines, the
    // first of them the tool's comment line.
    const std::array<Case, 6> cases = {{
        {"not Base64", "not base64!", "is not Base64"},
        {"one line", base64(record + "\n"), "not a minisign public key file"},
        {"no comment line", base64("comment\n" + record + "\n"), "not a minisign public key file"},
        {"three lines", base64(comment + record + "\n" + record + "\n"), "not a minisign public key file"},
        {"short record", base64(comment + record.substr(0, 52) + "\n"), "not 42 bytes"},
        {"another algorithm", base64(comment + "RUT" + record.substr(3) + "\n"), "not an Ed25519 minisign key"},
    }};
    for (const auto& c : cases) {
        const auto key = parse_public_key_setting(c.setting);
        ASSERT_FALSE(key.has_value()) << c.name;
        EXPECT_THAT(key.error(), HasSubstr(c.error)) << c.name;
    }
    EXPECT_TRUE(parse_public_key_setting(base64(comment + record + "\n")).has_value());
}

TEST(Minisign, RefusesAMalformedSignatureFile) {
    const auto key = parse_public_key_setting(release_key().setting());
    ASSERT_TRUE(key.has_value());
    const std::string package = "bytes";
    const std::string good = signature_for(package, "1.0.0");
    // Returns the n-th line of good, counting from zero, without its newline, by skipping n
    // newlines; a good file has at least four lines.
    const auto line = [&](int n) {
        std::size_t start = 0;
        for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
        return good.substr(start, good.find('\n', start) - start);
    };
    struct Case {
        const char* name;
        std::string signature;
        const char* error;
    };
    // Each case rebuilds the file from good's lines with one line left out, cut short or altered.
    const std::array<Case, 5> cases = {{
        {"empty", "", "not a minisign signature file"},
        {"no trusted comment", line(0) + "\n" + line(1) + "\n" + line(3) + "\n", "not a minisign signature file"},
        {"short signature", line(0) + "\n" + line(1).substr(0, 40) + "\n" + line(2) + "\n" + line(3) + "\n",
         "not 74 bytes"},
        {"unknown algorithm", line(0) + "\nRVT" + line(1).substr(3) + "\n" + line(2) + "\n" + line(3) + "\n",
         "unknown algorithm"},
        {"short global signature", line(0) + "\n" + line(1) + "\n" + line(2) + "\nAAAA\n", "not 64 bytes"},
    }};
    for (const auto& c : cases) {
        const auto verified = verify_package(*key, {.package = package, .signature_file = c.signature, .signed_version = "1.0.0"});
        ASSERT_FALSE(verified.has_value()) << c.name;
        EXPECT_THAT(verified.error(), HasSubstr(c.error)) << c.name;
    }
    // The same file with Windows line ends still verifies.
    std::string crlf;
    // The same four lines joined with CRLF instead of LF.
    for (int i = 0; i < 4; ++i) crlf += line(i) + "\r\n";
    EXPECT_TRUE(verify_package(*key, {.package = package, .signature_file = crlf, .signed_version = "1.0.0"}));
}

TEST(Minisign, SignedVersionIsOneOfTheCommentsFields) {
    const auto key = parse_public_key_setting(release_key().setting());
    ASSERT_TRUE(key.has_value());
    const std::string package = "bytes";
    struct Case {
        const char* comment;
        bool accepted;
    };
    // A version field is accepted anywhere in the comment, separated by tabs or spaces. It is
    // refused when it is duplicated, when its name has a prefix, or when its value is not exactly
    // "1.0.0".
    const std::array<Case, 6> cases = {{
        {"version:1.0.0", true},
        {"timestamp:1\tfile:q\tversion:1.0.0", true},
        {"file:q version:1.0.0 hashed", true},
        {"version:1.0.0 version:1.0.1", false},  // two claims: refused rather than picking one
        {"myversion:1.0.0", false},
        {"version:1.0.0-beta", false},
    }};
    for (const auto& c : cases) {
        const auto verified = verify_package(
            *key, {.package = package, .signature_file = release_key().sign(package, c.comment), .signed_version = "1.0.0"});
        EXPECT_EQ(verified.has_value(), c.accepted) << c.comment;
    }
    // Without the requirement the version fields do not matter.
    EXPECT_TRUE(verify_package(*key, {.package = package, .signature_file = release_key().sign(package, "no version"),
                                      .signed_version = std::nullopt}));
}

}  // namespace
