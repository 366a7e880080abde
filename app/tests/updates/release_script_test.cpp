// The release script's output is what the updater reads: its manifest and signature must pass
// the updater's own checks.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "support/release_world.h"
#include "updates/manifest.h"
#include "updates/minisign.h"
#include "updates/trusted_comment.h"

namespace {

using namespace qv::test;

// The script is taken from the source tree compiled into the test and run through bash, so each
// case exercises the repository's own release script.
const std::string script = std::string(QV_SOURCE_DIR) + "/tools/release/cut-release";

TEST(ReleaseScript, WritesAManifestTheUpdaterAccepts) {
    TempDir dir;
    write_file(dir / "program", "the built program");
    // One full run: version 0.2.1 under an HTTPS base URL, signed with the test release key's
    // secret file, with notes that hold a quote and a newline so that JSON escaping is exercised
    // end to end.
    const auto result = run_program({"bash", script, "--version", "0.2.1", "--base-url", "https://releases.example/app",
                                     "--key", release_key().secret_key().string(), "--program", (dir / "program").string(),
                                     "--out", (dir / "out").string(), "--notes", "Faster \"uploads\"\nand more"});
    ASSERT_EQ(result.exit_code, 0) << result.output;

    // The result nests twice: the outer layer carries a parse error as text, and the inner one
    // must hold the release, which is unwrapped into r below.
    const auto release = qv::app::parse_manifest(read_file(dir / "out" / "latest.json"), qv::app::current_platform());
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_TRUE(release->has_value());
    const auto& r = **release;
    EXPECT_EQ(r.version, "0.2.1");
    EXPECT_EQ(r.notes, "Faster \"uploads\"\nand more");
    // The package is named quorvantile-<version>-<platform>; the test expects it both as the file
    // in the out folder and as the URL's last segment after the base URL.
    const std::string name = "quorvantile-0.2.1-" + std::string(qv::app::current_platform());
    EXPECT_EQ(r.url, "https://releases.example/app/" + name);
    const std::string package = read_file(dir / "out" / name);
    EXPECT_EQ(package, "the built program");

    const auto key = qv::app::parse_public_key_setting(release_key().setting());
    ASSERT_TRUE(key.has_value());
    // The package is verified against the public key with the version and platform it must be
    // signed for; on success the result is the trusted comment, which is then checked for the
    // notes digest.
    const auto comment = qv::app::verify_package(*key, {.package = package,
                                                         .signature_file = r.signature,
                                                         .signed_version = "0.2.1",
                                                         .signed_platform = qv::app::current_platform()});
    ASSERT_TRUE(comment.has_value()) << comment.error();
    // The script's digest (Python's BLAKE2b) is the one the program computes (libsodium's).
    EXPECT_TRUE(qv::app::signs_notes(*comment, *r.notes)) << *comment;
}

TEST(ReleaseScript, RefusesWhatTheUpdaterWouldRefuse) {
    TempDir dir;
    write_file(dir / "program", "p");
    const std::string key = release_key().secret_key().string();
    // One refused input per row, with a fragment the script's combined output must contain.
    struct Case {
        const char* name;
        std::string version;
        std::string base_url;
        std::string key;
        const char* says;
    };
    const std::array<Case, 4> cases = {{
        {"not a semantic version", "v0.2.1", "https://releases.example/", key, "semantic version"},
        {"leading zero", "0.02.1", "https://releases.example/", key, "semantic version"},
        {"plain http", "0.2.1", "http://releases.example/", key, "https"},
        {"a key inside the repository", "0.2.1", "https://releases.example/",
         std::string(QV_SOURCE_DIR) + "/README.md", "inside the repository"},
    }};
    // All cases write to the same out folder, so a latest.json left by any earlier case would also
    // fail every later one.
    for (const auto& c : cases) {
        const auto result = run_program({"bash", script, "--version", c.version, "--base-url", c.base_url, "--key", c.key,
                                         "--program", (dir / "program").string(), "--out", (dir / "out").string()});
        EXPECT_NE(result.exit_code, 0) << c.name;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << c.name << ": " << result.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / "latest.json")) << c.name;
    }
}

}  // namespace
