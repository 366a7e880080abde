/*
 * Tests the JSON writers for Status and its records. Each writer emits keys in a fixed order,
 * writes an absent optional as null and writes an empty list as []. Texts are escaped only where
 * JSON requires it, and 64-bit integers are exact at their limits. Ill-formed UTF-8 in most texts
 * becomes U+FFFD, but a non-UTF-8 path fails the whole serialize_status with one error message.
 * serialize_status and serialize_status_install return a value or error() for that reason, while
 * the other record writers return plain strings.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "lib/status_json.h"

namespace qv::app {
namespace {

using core::Status;

// The defaults of a Status: share and auto_update are true, every other flag is false, each list
// is empty and each optional is null.
const std::string empty_status_json =
    R"({"share":true,"auto_update":true,"staging":false,"dev_tools":false,"paths":[],"installs":[],)"
    R"("uploads":[],"markets":[],"last_download":null,"activity":[],"error":null,"account":null,)"
    R"("signed_in":false,"signing_in":null})";

// Fills every field, with a mix of present and absent optionals and an empty account string, so
// one expected string checks every record writer together.
Status full_status() {
    Status status;
    status.share = false;
    status.auto_update = false;
    status.paths = {"/games/wow", "/mnt/é"};
    status.installs = {{"/games/wow/_retail_", "_retail_", true, {"ACC1", ""}, true}};
    // Positional fields in order: id, market, time, auctions, status, at, note, as the expected
    // JSON below spells them out.
    status.uploads = {{"17", "EU-Silvermoon-Horde", 1700000000, 1234, core::UploadStatus::Refused, 1700000050,
                       "too old"},
                      {"9", "US-Area52-Neutral", 5, 0, core::UploadStatus::Pending, 6, std::nullopt}};
    status.markets = {{"EU-Silvermoon-Horde", 1700000100, 42}};
    status.last_download = 1700000200;
    status.activity = {{1700000300, "Uploaded 1 scan"}};
    status.error = "network: timed out";
    status.account = "Thrall";
    status.signed_in = true;
    status.signing_in = core::SignInPrompt{"WDJB-MJHT", "https://site.example/device"};
    return status;
}

TEST(StatusJson, EmptyStatusWritesEveryKeyInOrderWithNullsAndEmptyArrays) {
    // The writer's value-or-error result compares equal to a plain string only when it holds that
    // string.
    EXPECT_EQ(serialize_status(Status{}), empty_status_json);
}

TEST(StatusJson, FullStatusWritesEveryRecordInItsKeyOrder) {
    const std::string expected =
        R"({"share":false,"auto_update":false,"staging":false,"dev_tools":false,)"
        R"("paths":["/games/wow","/mnt/é"],)"
        R"("installs":[{"path":"/games/wow/_retail_","flavor":"_retail_","addon":true,"accounts":["ACC1",""],"needs_restart":true}],)"
        R"("uploads":[{"id":"17","market":"EU-Silvermoon-Horde","time":1700000000,"auctions":1234,"status":"refused","at":1700000050,"note":"too old"},)"
        R"({"id":"9","market":"US-Area52-Neutral","time":5,"auctions":0,"status":"pending","at":6,"note":null}],)"
        R"("markets":[{"key":"EU-Silvermoon-Horde","generated":1700000100,"items":42}],)"
        R"("last_download":1700000200,"activity":[{"at":1700000300,"text":"Uploaded 1 scan"}],)"
        R"("error":"network: timed out","account":"Thrall","signed_in":true,)"
        R"("signing_in":{"code":"WDJB-MJHT","url":"https://site.example/device"}})";
    EXPECT_EQ(serialize_status(full_status()), expected);
}

TEST(StatusJson, UploadStatusesAreTheirLowerCaseNames) {
    const std::array<std::pair<core::UploadStatus, std::string_view>, 5> cases{{
        {core::UploadStatus::Pending, "pending"},
        {core::UploadStatus::Uploaded, "uploaded"},
        {core::UploadStatus::Duplicate, "duplicate"},
        {core::UploadStatus::Refused, "refused"},
        {core::UploadStatus::Skipped, "skipped"},
    }};
    for (const auto& [status, name] : cases) {
        // The same upload each time with only the status changed, so any difference in output
        // comes from the status name alone.
        core::StatusUpload upload{"1", "EU-A-Horde", 1, 2, status, 3, std::nullopt};
        EXPECT_EQ(serialize_status_upload(upload),
                  R"({"id":"1","market":"EU-A-Horde","time":1,"auctions":2,"status":")" + std::string(name) +
                      R"(","at":3,"note":null})");
    }
}

// Texts of the records: RFC 8259 escapes for the quotation mark, the backslash and control
// characters, every other character as raw UTF-8.
TEST(StatusJson, TextsAreEscapedOnlyWhereJsonRequires) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string written;
    };
    // The NUL case is built with an explicit length of 3; a plain literal would cut the string at
    // the zero byte.
    const std::array<Case, 9> cases{{
        {"quotation mark", "say \"hi\"", R"("say \"hi\"")"},
        {"backslash", "C:\\games", R"("C:\\games")"},
        {"line break and tab", "a\nb\tc\r", R"("a\nb\tc\r")"},
        {"backspace and form feed", "\b\f", R"("\b\f")"},
        {"other control characters", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"delete is not a control character for JSON", "\x7f", "\"\x7f\""},
        {"non-ASCII stays UTF-8", "Hé 価格 😀", "\"Hé 価格 😀\""},
        {"slash is not escaped", "a/b", R"("a/b")"},
        {"ill-formed UTF-8 outside paths becomes U+FFFD", "bad \xff\xc3 end", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\""},
    }};
    for (const auto& c : cases) {
        EXPECT_EQ(serialize_status_activity({0, c.text}), R"({"at":0,"text":)" + c.written + "}") << c.name;
        // What comes out is JSON that reads back (the replaced bytes excepted).
        const auto parsed = nlohmann::json::parse(serialize_status_activity({0, c.text}), nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << c.name;
    }
}

TEST(StatusJson, IntegersAreExactAtTheirLimits) {
    using Limits = std::numeric_limits<std::int64_t>;
    EXPECT_EQ(serialize_status_activity({-1, ""}), R"({"at":-1,"text":""})");
    // The minimum int64 has no positive counterpart, so writing it exactly shows the sign is not
    // handled by negating the value.
    EXPECT_EQ(serialize_status_activity({Limits::min(), ""}), R"({"at":-9223372036854775808,"text":""})");
    // items is unsigned, so its limit is the uint64 maximum, which is larger than any int64.
    EXPECT_EQ(serialize_status_market({"K", Limits::max(), std::numeric_limits<std::uint64_t>::max()}),
              R"({"key":"K","generated":9223372036854775807,"items":18446744073709551615})");
    Status status;
    status.last_download = -5;
    const auto written = serialize_status(status);
    ASSERT_TRUE(written);
    // A negative last_download is written as a plain number, not treated as absent.
    EXPECT_NE(written->find(R"("last_download":-5,)"), std::string::npos);
}

TEST(StatusJson, SignInPromptWritesCodeThenUrl) {
    // The quotation mark inside the code is escaped like any other record text.
    EXPECT_EQ(serialize_sign_in_prompt({"AB\"C", "http://localhost:3000/device"}),
              R"({"code":"AB\"C","url":"http://localhost:3000/device"})");
}

// A path that is not UTF-8 cannot be written: the whole output fails, wherever the path is.
TEST(StatusJson, PathThatIsNotUtf8FailsTheWholeOutput) {
    const std::array<std::pair<std::string_view, std::function<void(Status&)>>, 6> cases{{
        {"stray continuation byte in paths", [](Status& s) { s.paths.push_back("/games/\x80"); }},
        {"overlong form in paths", [](Status& s) { s.paths.push_back("/\xc0\xaf"); }},
        {"surrogate in paths", [](Status& s) { s.paths.push_back("/\xed\xa0\x80"); }},
        {"above U+10FFFF in paths", [](Status& s) { s.paths.push_back("/\xf4\x90\x80\x80"); }},
        {"truncated sequence in an installation path",
         [](Status& s) { s.installs.push_back({"/games/\xe4\xbe", "_retail_", false, {}, false}); }},
        {"Latin-1 byte in an installation path",
         [](Status& s) { s.installs.push_back({"/games/caf\xe9/_retail_", "_retail_", false, {}, false}); }},
    }};
    // Each case spoils an otherwise writable full_status, so the failure can only come from the
    // one added path.
    for (const auto& [name, spoil] : cases) {
        Status status = full_status();
        spoil(status);
        const auto written = serialize_status(status);
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters") << name;
    }
    // The install writer alone gives the same error, so the check lives in the install record and
    // is not only applied when serialize_status runs.
    EXPECT_EQ(serialize_status_install({"/\xff", "_retail_", false, {}, false}).error(),
              "path contains invalid UTF-8 characters");
}

TEST(StatusJson, WellFormedMultiByteSequencesAtTheirEdgesAreKept) {
    Status status;
    // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF.
    const std::string edges = "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf";
    status.paths = {"/" + edges};
    const auto written = serialize_status(status);
    ASSERT_TRUE(written);
    // The path comes out byte for byte, inside quotes, with no replacement or escaping.
    EXPECT_NE(written->find("\"/" + edges + "\""), std::string::npos);
}

}  // namespace
}  // namespace qv::app
