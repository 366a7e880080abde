// The fields of a release's trusted comment; that the signature covers the comment is
// minisign_test.cpp's, and the whole path from the release host check_test.cpp's.
#include <array>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "support/release_world.h"
#include "updates/trusted_comment.h"

namespace {

using qv::app::require_signed_field;
using qv::app::signs_notes;
using qv::test::notes_field;

// The cases show that a field counts only as a whole name: token separated by spaces or tabs:
// longer names such as myplatform or platforms are not it, every repeat must carry the wanted
// value, and the first wrong value is the one reported.
TEST(TrustedComment, ASignedFieldMustNameWhatWasReadAndNothingElse) {
    struct Case {
        const char* comment;
        const char* error;  // nullptr: accepted
    };
    const std::array<Case, 8> cases = {{
        {"platform:linux-x86_64", nullptr},
        {"timestamp:1\tversion:0.2.1\tplatform:linux-x86_64\tfile:q", nullptr},
        {"platform:linux-x86_64 platform:linux-x86_64", nullptr},
        {"platform:linux-aarch64", "the signature was made for platform linux-aarch64, not linux-x86_64"},
        {"platform:linux-x86_64 platform:linux-aarch64",
         "the signature was made for platform linux-aarch64, not linux-x86_64"},
        {"platform:linux-x86_64-musl", "the signature was made for platform linux-x86_64-musl, not linux-x86_64"},
        {"myplatform:linux-x86_64 platforms:linux-x86_64", "the signature's trusted comment names no platform"},
        {"", "the signature's trusted comment names no platform"},
    }};
    for (const auto& c : cases) {
        const auto outcome = require_signed_field(c.comment, "platform", "linux-x86_64");
        if (!c.error) {
            // The text after << is built only when the check fails, so error() is read only from
            // an outcome that holds an error.
            EXPECT_TRUE(outcome.has_value()) << c.comment << ": " << outcome.error();
        } else {
            // ASSERT ends this test when a value came back, so the next line never reads error()
            // from a successful outcome.
            ASSERT_FALSE(outcome.has_value()) << c.comment;
            EXPECT_EQ(outcome.error(), c.error) << c.comment;
        }
    }
}

TEST(TrustedComment, NotesAreSignedOnlyByTheirOwnDigest) {
    const std::string notes = "Faster uploads\nand \"quotes\" ü";
    std::string upper = notes_field(notes);
    for (auto& c : upper) c = c == ':' ? c : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string comment;
        bool signs;
    };
    // Only an exact, full-length, lower-case digest of these very notes signs them; a second notes
    // field beside it is refused as well.
    const std::array<Case, 7> cases = {{
        {"their digest", "version:1.0.0 " + notes_field(notes), true},
        {"no notes field", "version:1.0.0", false},
        {"another text's digest", notes_field("Faster uploads"), false},
        {"their digest and another", notes_field(notes) + " " + notes_field("other"), false},
        {"a shortened digest", notes_field(notes).substr(0, 40), false},
        {"an empty digest", "notes-blake2b:", false},
        {"the digest in capital hex digits", "notes-blake2b" + upper.substr(13), false},
    }};
    for (const auto& c : cases) EXPECT_EQ(signs_notes(c.comment, notes), c.signs) << c.name << ": " << c.comment;
    EXPECT_TRUE(signs_notes(notes_field(""), "")) << "empty notes have a digest too";
}

}  // namespace
