/*
 * Checks the JSON form of State in both directions. Writing goes through text_of with the pretty
 * layout, and full_state together with full_text pins every byte of that output: key order,
 * indentation, escaping and how absent values appear. Reading goes through parse_state, whose
 * result holds either a State or an error whose text() is compared exactly, column included. The
 * read_cases table sets the accepted shapes (missing, null, unknown or positional fields, status
 * objects) beside the refused ones. The remaining tests cover the session and keyring rule,
 * non-finite numbers and what a rewrite drops.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

#include "state/state_json.h"

namespace qv::core {
namespace {

// Every writing assertion compares against this text, so the pretty layout chosen here is the one
// full_text spells out, with two-space indentation and one member per line.
std::string text_of(const State& state) {
    json::Writer out(json::Layout::pretty);
    write_json(out, state);
    return std::string(out.bytes());
}

// Expected states in the read table start from a default State, so each lambda sets only what the
// input supplies, and every other field must come back at its default.
template <class Change>
State with(Change change) {
    State s;
    change(s);
    return s;
}

// The fixed market, time, auctions and at match upload_fields. A record read from upload_with text
// with status pending, attempts 0 and no note therefore compares equal to record("u").
UploadRecord record(std::string uuid, UploadStatus status = UploadStatus::Pending) {
    return {.uuid = std::move(uuid), .market = "m", .time = 1, .auctions = 2, .status = status, .attempts = 0, .at = 3,
            .note = std::nullopt};
}

// Every field set, every kind of value, both maps with two entries.
State full_state() {
    State s;
    // The second path carries escaped quotes and the UTF-8 bytes of é; full_text shows the quotes
    // escaped and the é passed through as it is.
    s.settings = {.share = false,
                  .paths = {"/games/wow", "/home/p/Spiele \"neu\"/\xc3\xa9"},
                  .staging = true,
                  .auto_update = false,
                  .site_url = "https://site.test",
                  .ingest_url = "https://ingest.test",
                  .prices_url = "https://prices.test"};
    s.session = "tok-1";
    // Set so that the session is written; with it false the writer leaves session out, which the
    // round-trip test below depends on.
    s.keyring_unusable = true;
    s.account = "Player#1234";
    s.uploads["scan-a"] = {.uuid = "11111111-2222-4333-8444-555555555555",
                           .market = "EU-Silvermoon-Alliance",
                           .time = 1700000000,
                           .auctions = 52000,
                           .status = UploadStatus::Uploaded,
                           .attempts = 1,
                           .at = 1700000100,
                           .note = std::nullopt};
    // scan-b holds the ends of each integer type (i64 min and max, a negative auction count, the
    // u32 maximum for attempts) and the only note, which full_text writes last in its record.
    s.uploads["scan-b"] = {.uuid = "66666666-7777-4888-9999-000000000000",
                           .market = "US-Stormrage-Horde",
                           .time = std::numeric_limits<std::int64_t>::min(),
                           .auctions = -1,
                           .status = UploadStatus::Refused,
                           .attempts = 4294967295u,
                           .at = std::numeric_limits<std::int64_t>::max(),
                           .note = "older than a day"};
    // The tag keeps its own quote characters, so the writer has to escape them inside the JSON
    // string.
    s.markets_etag = "\"abc\"";
    // The second row has every optional value empty and is written with explicit nulls. The third
    // carries the u64 maximum, and sold_per_day 2.0 is written as 2.0, keeping its decimal point.
    s.markets["EU-Silvermoon-Alliance"] = {
        .path = "eu/silvermoon-alliance.csv",
        .etag = "\"e1\"",
        .fetched_at = 1700000200,
        .prices = {.key = "EU-Silvermoon-Alliance",
                   .generated = 1700000150,
                   .rows = {{"12345", 100, 90, 3, 0.25},
                            {"12345:2", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                            {"7", 18446744073709551615u, 0, 1, 2.0}}}};
    // A missing etag is written as null rather than left out, unlike an upload record's missing
    // note, and an empty rows list is written as [].
    s.markets["US-Stormrage-Horde"] = {.path = "us/stormrage-horde.csv",
                                       .etag = std::nullopt,
                                       .fetched_at = 0,
                                       .prices = {.key = "US-Stormrage-Horde", .generated = 0, .rows = {}}};
    s.last_download = 1700000300;
    return s;
}

// Key order follows each struct's field order; keyring_unusable appears nowhere, and neither does
// scan-a's absent note.
constexpr std::string_view full_text = R"({
  "settings": {
    "share": false,
    "paths": [
      "/games/wow",
      "/home/p/Spiele \"neu\"/é"
    ],
    "staging": true,
    "auto_update": false,
    "site_url": "https://site.test",
    "ingest_url": "https://ingest.test",
    "prices_url": "https://prices.test"
  },
  "session": "tok-1",
  "account": "Player#1234",
  "uploads": {
    "scan-a": {
      "uuid": "11111111-2222-4333-8444-555555555555",
      "market": "EU-Silvermoon-Alliance",
      "time": 1700000000,
      "auctions": 52000,
      "status": "uploaded",
      "attempts": 1,
      "at": 1700000100
    },
    "scan-b": {
      "uuid": "66666666-7777-4888-9999-000000000000",
      "market": "US-Stormrage-Horde",
      "time": -9223372036854775808,
      "auctions": -1,
      "status": "refused",
      "attempts": 4294967295,
      "at": 9223372036854775807,
      "note": "older than a day"
    }
  },
  "markets_etag": "\"abc\"",
  "markets": {
    "EU-Silvermoon-Alliance": {
      "path": "eu/silvermoon-alliance.csv",
      "etag": "\"e1\"",
      "fetched_at": 1700000200,
      "prices": {
        "key": "EU-Silvermoon-Alliance",
        "generated": 1700000150,
        "rows": [
          {
            "key": "12345",
            "value": 100,
            "min": 90,
            "qty": 3,
            "sold_per_day": 0.25
          },
          {
            "key": "12345:2",
            "value": null,
            "min": null,
            "qty": null,
            "sold_per_day": null
          },
          {
            "key": "7",
            "value": 18446744073709551615,
            "min": 0,
            "qty": 1,
            "sold_per_day": 2.0
          }
        ]
      }
    },
    "US-Stormrage-Horde": {
      "path": "us/stormrage-horde.csv",
      "etag": null,
      "fetched_at": 0,
      "prices": {
        "key": "US-Stormrage-Horde",
        "generated": 0,
        "rows": []
      }
    }
  },
  "last_download": 1700000300
})";

// The text must match byte for byte, parse back to the same state and write again to the same
// bytes, so writer and reader agree in both directions.
TEST(StateJson, WritesEveryFieldInLayoutAndReadsItBackByteForByte) {
    const State state = full_state();
    ASSERT_EQ(text_of(state), full_text);

    auto parsed = parse_state(full_text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // The keyring fields never travel through the file.
    State expected = state;
    // The file never holds this flag, so the parsed state has it false.
    expected.keyring_unusable = false;
    EXPECT_EQ(*parsed, expected);

    // Restored before writing again because the session is written only while this flag is true;
    // without it the second comparison would miss the session line.
    parsed->keyring_unusable = true;
    EXPECT_EQ(text_of(*parsed), full_text);
}

TEST(StateJson, WritesTheSessionOnlyWhileTheKeyringIsUnusable) {
    struct Case {
        std::optional<std::string> session;
        bool keyring_unusable;
        bool written;
    };
    // Only the first case writes the session: a usable keyring keeps it out, and so does an absent
    // session even with the keyring unusable. keyring_session holds the same token in every case
    // and never reaches the text.
    const Case cases[] = {{"tok", true, true}, {"tok", false, false}, {std::nullopt, true, false}};
    for (const auto& c : cases) {
        State s;
        s.session = c.session;
        s.keyring_unusable = c.keyring_unusable;
        s.keyring_session = std::optional<std::string>("tok");
        const std::string text = text_of(s);
        // The matched line starts with a newline and two spaces, so the session key begins 3
        // characters after the match. The trailing comma shows it is not the last top-level key.
        // When the session is not written, both sides are npos.
        EXPECT_EQ(text.find("\"session\""), c.written ? text.find("\n  \"session\": \"tok\",\n") + 3 : std::string::npos)
            << text;
        // The word keyring appears nowhere in the text, whatever the flags.
        EXPECT_EQ(text.find("keyring"), std::string::npos);
    }
}

// NaN and negative infinity have no JSON number form. The written text must still parse, and each
// value reads back as none.
TEST(StateJson, NonFiniteSoldPerDayIsWrittenAsNullAndReadBackAsNone) {
    State s;
    s.markets["M"].prices.rows = {{"1", 1, 1, 1, std::numeric_limits<double>::quiet_NaN()},
                                  {"2", 1, 1, 1, -std::numeric_limits<double>::infinity()}};
    const auto parsed = parse_state(text_of(s));
    ASSERT_TRUE(parsed);
    for (const auto& row : parsed->markets.at("M").prices.rows) EXPECT_EQ(row.sold_per_day, std::nullopt);
}

// Holds every record field except status and attempts, which each case adds. The text before the
// added members is 82 characters, so in upload_with with "status": "sent" the closing quote of
// sent lands at column 98, the column the unknown-variant error reports. Errors point at the last
// character of the offending value.
constexpr std::string_view upload_fields = R"("uuid": "u", "market": "m", "time": 1, "auctions": 2, "at": 3)";

std::string upload_with(std::string_view more) {
    return std::string(R"({"uploads": {"s": {)") + std::string(upload_fields) + ", " + std::string(more) + "}}}";
}

// expected holds the parsed State for an input that must be accepted, or the exact error text for
// one that must be refused.
struct ReadCase {
    std::string_view name;
    std::string input;
    std::variant<State, std::string> expected;  // the state, or the exact error text
};

// Built once on first call and kept for the rest of the run. Accepted inputs come first, then
// refusals; error columns are 1-based positions on the stated line.
const std::vector<ReadCase>& read_cases() {
    // A missing field is reported at its record's closing brace, and only the first missing one in
    // field order is named. In {"uploads": {"s": {"uuid": "u", "auctions": 2}}} market is named at
    // column 46. A repeated scan id keeps the later record, whereas a repeated struct field is an
    // error. 9223372036854775808 is out of range for i64; 18446744073709551616, past u64, is read
    // as floating point and refused as such.
    static const std::vector<ReadCase> cases = {
        {"empty object", "{}", State{}},
        {"settings without share and auto_update", R"({"settings": {"paths": ["/g"], "staging": true}})",
         with([](State& s) {
             // share and auto_update are absent from the input and stay at the defaults of
             // State{}.
             s.settings.paths = {"/g"};
             s.settings.staging = true;
         })},
        {"nulls where none is allowed",
         R"({"settings": {"site_url": null, "ingest_url": null, "prices_url": null}, "session": null,
             "account": null, "markets_etag": null, "last_download": null,
             "markets": {"M": {"path": "p", "etag": null, "fetched_at": 1,
                               "prices": {"key": "M", "generated": 2,
                                          "rows": [{"key": "1", "value": null, "min": null, "qty": null,
                                                    "sold_per_day": null}]}}}})",
         with([](State& s) {
             // Each null reads as none, and the row's nulls leave every optional value empty, so
             // only the market entry differs from a default State.
             s.markets["M"] = {.path = "p", .etag = {}, .fetched_at = 1, .prices = {"M", 2, {{"1", {}, {}, {}, {}}}}};
         })},
        {"unknown keys at every level",
         R"({"version": 2, "settings": {"theme": {"x": [1, {"y": null}]}},
             "uploads": {"s": {"uuid": "u", "market": "m", "time": 1, "auctions": 2, "status": "pending",
                               "attempts": 0, "at": 3, "extra": [[{}]]}},
             "markets": {"M": {"path": "p", "fetched_at": 1, "old": true,
                               "prices": {"key": "M", "generated": 2, "rows": [{"key": "1", "color": "red"}]}}}})",
         with([](State& s) {
             // The extra keys at every depth are ignored, including a top-level version. The row
             // that gives only its key reads with all values empty.
             s.uploads["s"] = record("u");
             s.markets["M"] = {.path = "p", .etag = {}, .fetched_at = 1, .prices = {"M", 2, {{"1", {}, {}, {}, {}}}}};
         })},
        {"note missing or null", upload_with(R"("status": "pending", "attempts": 0, "note": null)"),
         with([](State& s) { s.uploads["s"] = record("u"); })},
        {"status as an object with one null member", upload_with(R"("status": {"refused": null}, "attempts": 0)"),
         with([](State& s) { s.uploads["s"] = record("u", UploadStatus::Refused); })},
        {"a scan id given twice keeps the later record",
         R"({"uploads": {"s": ["first", "m", 1, 2, "pending", 0, 3, null],
                         "s": ["second", "m", 1, 2, "skipped", 0, 3, null]}})",
         with([](State& s) { s.uploads["s"] = record("second", UploadStatus::Skipped); })},
        {"records as arrays, State and Settings with values missing at the end",
         R"([[false, ["/g"], true], "tok", "acct",
             {"s": ["u", "m", 1, 2, {"duplicate": null}, 7, 3, "n"]}, "e",
             {"M": ["p", "t", 5, ["M", 6, [["9:1", 1, 2, 3, 0.5]]]]}])",
         with([](State& s) {
             // The whole State is given as an array of six values with last_download left out, and
             // Settings as an array of three. Both may stop short of their seven fields, while the
             // record, cache, prices and row arrays here carry all their elements.
             s.settings.share = false;
             s.settings.paths = {"/g"};
             s.settings.staging = true;
             s.session = "tok";
             s.account = "acct";
             // The status object {"duplicate": null} reads as Duplicate, the same as the plain
             // string form.
             s.uploads["s"] = record("u", UploadStatus::Duplicate);
             s.uploads["s"].attempts = 7;
             s.uploads["s"].note = "n";
             s.markets_etag = "e";
             s.markets["M"] = {.path = "p", .etag = "t", .fetched_at = 5, .prices = {"M", 6, {{"9:1", 1, 2, 3, 0.5}}}};
         })},
        {"integers at the ends of their ranges",
         R"({"uploads": {"s": {"uuid": "u", "market": "m", "time": -9223372036854775808,
                               "auctions": 9223372036854775807, "status": "uploaded", "attempts": 4294967295,
                               "at": 0}},
             "markets": {"M": {"path": "p", "fetched_at": 0, "prices": {"key": "M", "generated": 0,
                   "rows": [{"key": "1", "value": 18446744073709551615, "min": 0, "sold_per_day": 3}]}}}})",
         with([](State& s) {
             // Both i64 ends and the u32 maximum fit their fields exactly; the values one past
             // them are refused further down the table.
             s.uploads["s"] = {"u", "m", std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max(), UploadStatus::Uploaded, 4294967295u, 0, {}};
             // The row's missing qty reads as none, and the integer 3 given for sold_per_day reads
             // as 3.0.
             s.markets["M"] = {.path = "p", .etag = {}, .fetched_at = 0,
                               .prices = {"M", 0, {{"1", 18446744073709551615u, 0, {}, 3.0}}}};
         })},

        {"share given as null", R"({"settings": {"share": null}})",
         "invalid type: null, expected a boolean at line 1 column 27"},
        {"a missing uuid", R"({"uploads": {"s": {"market": "m", "time": 1, "auctions": 2, "status": "pending",
                              "attempts": 0, "at": 3}}})",
         "missing field `uuid` at line 2 column 53"},
        {"the first missing field in field order", R"({"uploads": {"s": {"uuid": "u", "auctions": 2}}})",
         "missing field `market` at line 1 column 46"},
        {"a price row without key", R"({"markets": {"M": ["p", null, 1, ["M", 2, [{"value": 1}]]]}})",
         "missing field `key` at line 1 column 55"},
        {"market prices without rows", R"({"markets": {"M": ["p", null, 1, {"key": "M", "generated": 2}]}})",
         "missing field `rows` at line 1 column 61"},
        {"a market cache without path", R"({"markets": {"M": {"fetched_at": 1, "prices": ["M", 2, []]}}})",
         "missing field `path` at line 1 column 59"},
        {"a status other than the five", upload_with(R"("status": "sent", "attempts": 0)"),
         "unknown variant, expected one of `pending`, `uploaded`, `duplicate`, `refused`, `skipped` at line 1 "
         "column 98"},
        {"a status object whose value is not null", upload_with(R"("status": {"pending": 1}, "attempts": 0)"),
         "invalid type: integer, expected unit variant at line 1 column 105"},
        {"a status object with two members",
         upload_with(R"("status": {"pending": null, "skipped": null}, "attempts": 0)"),
         "invalid length 2, expected enum UploadStatus with one key at line 1 column 119"},
        {"an empty status object", upload_with(R"("status": {}, "attempts": 0)"),
         "invalid length 0, expected enum UploadStatus with one key at line 1 column 94"},
        {"a status number", upload_with(R"("status": 1, "attempts": 0)"),
         "invalid type: integer, expected enum UploadStatus at line 1 column 93"},
        {"negative attempts", upload_with(R"("status": "pending", "attempts": -1)"),
         "invalid value: integer out of range, expected u32 at line 1 column 117"},
        {"attempts above 4294967295", upload_with(R"("status": "pending", "attempts": 4294967296)"),
         "invalid value: integer out of range, expected u32 at line 1 column 125"},
        {"a time above the signed range", R"({"last_download": 9223372036854775808})",
         "invalid value: integer out of range, expected i64 at line 1 column 37"},
        {"a fractional time", R"({"last_download": 1.5})", "invalid type: floating point, expected i64 at line 1 column 21"},
        {"a negative price", R"({"markets": {"M": ["p", null, 1, ["M", 2, [["1", -1, null, null, null]]]]}})",
         "invalid value: integer out of range, expected u64 at line 1 column 51"},
        {"a price above the unsigned range",
         R"({"markets": {"M": ["p", null, 1, ["M", 2, [["1", 18446744073709551616, null, null, null]]]]}})",
         "invalid type: floating point, expected u64 at line 1 column 69"},
        {"a key of State given twice", R"({"account": "a", "account": "b"})",
         "duplicate field `account` at line 1 column 26"},
        {"a key of Settings given twice", R"({"settings": {"share": true, "share": false}})",
         "duplicate field `share` at line 1 column 36"},
        {"a key of an upload record given twice", upload_with(R"("uuid": "v")"),
         "duplicate field `uuid` at line 1 column 88"},
        {"a text in place of State", R"("x")", "invalid type: string, expected struct State at line 1 column 3"},
        {"a number in place of Settings", R"({"settings": 5})",
         "invalid type: integer, expected struct Settings at line 1 column 14"},
        {"a number in place of an upload record", R"({"uploads": {"s": 5}})",
         "invalid type: integer, expected struct UploadRecord at line 1 column 19"},
        {"null in place of a market cache", R"({"markets": {"M": null}})",
         "invalid type: null, expected struct MarketCache at line 1 column 22"},
        {"a text in place of market prices", R"({"markets": {"M": ["p", null, 1, "x"]}})",
         "invalid type: string, expected struct MarketPrices at line 1 column 36"},
        {"a number in place of a price row", R"({"markets": {"M": ["p", null, 1, ["M", 2, [5]]]}})",
         "invalid type: integer, expected struct PriceRow at line 1 column 44"},
        {"an upload record array of 7", R"({"uploads": {"s": ["u", "m", 1, 2, "pending", 0, 3]}})",
         "invalid length 7, expected struct UploadRecord with 8 elements at line 1 column 51"},
        {"an upload record array of 9", R"({"uploads": {"s": ["u", "m", 1, 2, "pending", 0, 3, null, 4]}})",
         "invalid length 9, expected struct UploadRecord with 8 elements at line 1 column 60"},
        {"a price row array of 4", R"({"markets": {"M": ["p", null, 1, ["M", 2, [["1", 1, 1, 1]]]]}})",
         "invalid length 4, expected struct PriceRow with 5 elements at line 1 column 57"},
        {"market prices array of 2", R"({"markets": {"M": ["p", null, 1, ["M", 2]]}})",
         "invalid length 2, expected struct MarketPrices with 3 elements at line 1 column 41"},
        {"an empty market cache array", R"({"markets": {"M": []}})",
         "invalid length 0, expected struct MarketCache with 4 elements at line 1 column 20"},
        {"a State array of 8", R"([{}, null, null, {}, null, {}, null, 1])",
         "invalid length 8, expected struct State with at most 7 elements at line 1 column 39"},
        {"a Settings array of 8", R"({"settings": [true, [], false, true, null, null, null, 1]})",
         "invalid length 8, expected struct Settings with at most 7 elements at line 1 column 57"},
        {"uploads as an array", R"({"uploads": []})", "invalid type: sequence, expected a map at line 1 column 13"},
        {"uploads as null", R"({"uploads": null})", "invalid type: null, expected a map at line 1 column 16"},
        {"paths as a text", R"({"settings": {"paths": "/g"}})",
         "invalid type: string, expected a sequence at line 1 column 27"},
        {"an account number", R"({"account": 5})", "invalid type: integer, expected a string at line 1 column 13"},
        {"broken JSON", "{\n  \"settings\": {\n    \"share\": tru\n  }\n}", "expected value at line 3 column 17"},
    };
    return cases;
}

// Each case parses its input and compares either the state or the error text. SCOPED_TRACE tags
// failures with the case name, and an ASSERT failure ends the loop at that case.
TEST(StateJson, ReadsByTheRules) {
    for (const auto& c : read_cases()) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_state(c.input);
        if (const auto* state = std::get_if<State>(&c.expected)) {
            ASSERT_TRUE(parsed) << parsed.error().text();
            EXPECT_EQ(*parsed, *state);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().text(), std::get<std::string>(c.expected));
        }
    }
}

// A note given as null and the unknown key x are both absent from the rewritten text. Reading
// drops unknown keys instead of carrying them through, and a none note is left out rather than
// written as null.
TEST(StateJson, RecordsReadWithoutNoteAreWrittenWithoutIt) {
    const auto parsed = parse_state(upload_with(R"("status": "pending", "attempts": 0, "note": null, "x": 1)"));
    ASSERT_TRUE(parsed);
    const std::string text = text_of(*parsed);
    EXPECT_EQ(text.find("note"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"x\""), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::core
