/*
 * Exercises parse_current_json, which turns a price file into a market key, a generation time and
 * rows of optional fields. Each row cell is placed by its position in the columns list. Helpers
 * wrap test rows in a fixed header and reduce a failed parse to its error text. The tables cover
 * cell conversion, row key rules, column positions, repeated members, fatal header values, and
 * malformed JSON anywhere in the file.
 */
#include "prices/price_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::core::parse_current_json;
using qv::core::PriceRow;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The extra text is appended after the rows, so tests can add trailing members, including
// malformed ones, without touching the fixed fields.
std::string price_file(const std::string& columns, const std::string& rows, const std::string& extra = "") {
    return R"({"format":1,"market":"US-Mirewood-Horde","generated":1765000000,"columns":)" + columns +
           R"(,"rows":)" + rows + extra + "}";
}

// Names every field a row can carry, so one cell text placed in all four number columns tests
// every conversion at once.
const std::string five_columns = R"(["key","value","min","qty","soldPerDay"])";

// Returns a sentinel on success so table tests can compare strings in every case; every failure is
// also expected to be of the price-data kind.
std::string error_of(const std::string& bytes) {
    const auto result = parse_current_json(bytes);
    if (result) return "(no error)";
    EXPECT_EQ(result.error().kind(), qv::core::CoreError::Kind::PriceData);
    return result.error().text();
}

TEST(PriceFile, CellConversions) {
    struct Case {
        std::string cell;
        std::optional<std::uint64_t> number;
        std::optional<double> sold_per_day;
    };
    // Integer columns round halves away from zero (2.5 gives 3, 4.5 gives 5). They clamp negatives
    // to 0 and saturate anything past the uint64 range to its maximum. sold_per_day instead drops
    // negatives and numbers beyond double range. Cells that are not numbers leave every field
    // empty.
    const std::vector<Case> cases = {
        {"12", 12, 12.0},
        {"0", 0, 0.0},
        {"-5", 0, std::nullopt},
        {"2.5", 3, 2.5},
        {"4.5", 5, 4.5},  // away from zero, not to even
        {"-2.5", 0, std::nullopt},
        {"-0.4", 0, std::nullopt},
        {"0.49999999999999994", 0, 0.49999999999999994},
        {"1e3", 1000, 1000.0},
        {"1.5E0", 2, 1.5},
        {"25e-1", 3, 2.5},
        {"2e19", u64_max, 2e19},
        {"18446744073709551615", u64_max, 18446744073709551615.0},
        {"18446744073709551616", u64_max, 18446744073709551616.0},
        {"9007199254740993", 9007199254740993u, 9007199254740992.0},  // integers are kept whole
        {"1e400", u64_max, std::nullopt},                               // beyond the double range
        {"1e-400", 0, 0.0},
        {"0.125", 0, 0.125},
        {R"("7")", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"[1]", std::nullopt, std::nullopt},
        {R"({"v":1})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // One cell text fills value, min, qty and soldPerDay behind a quoted key, so a single row
        // checks the integer and the double conversion together.
        const auto file = price_file(five_columns, "[[\"19019\"," + c.cell + "," + c.cell + "," + c.cell + "," + c.cell + "]]");
        const auto prices = parse_current_json(file);
        ASSERT_TRUE(prices) << c.cell << ": " << prices.error().text();
        ASSERT_EQ(prices->rows.size(), 1u) << c.cell;
        const PriceRow& row = prices->rows[0];
        EXPECT_EQ(row.value, c.number) << c.cell;
        EXPECT_EQ(row.min, c.number) << c.cell;
        EXPECT_EQ(row.qty, c.number) << c.cell;
        EXPECT_EQ(row.sold_per_day, c.sold_per_day) << c.cell;
    }
}

TEST(PriceFile, RowKeys) {
    // Accepted keys are an unsigned 32-bit number with an optional plus and leading zeros. It may
    // be followed by a colon and a signed 32-bit suffix. Any other text drops the row without
    // failing the file.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"19019", true},
        {"+19019", true},
        {"19019:0", true},
        {"19019:-3", true},
        {"19019:+3", true},
        {"0019019", true},
        {"4294967295", true},
        {"1:2147483647", true},
        {"1:-2147483648", true},
        {"", false},
        {"+", false},
        {"-1", false},
        {"4294967296", false},
        {"19019:", false},
        {":5", false},
        {"1:2147483648", false},
        {"1:-2147483649", false},
        {"1:-", false},
        {"1:2:3", false},
        {"12a", false},
        {" 12", false},
        {"12 ", false},
        {"1]]", false},
    };
    for (const auto& [key, used] : cases) {
        const auto prices = parse_current_json(price_file(R"(["key"])", "[[\"" + key + "\"]]"));
        ASSERT_TRUE(prices) << key;
        if (used) {
            ASSERT_EQ(prices->rows.size(), 1u) << key;
            EXPECT_EQ(prices->rows[0].key, key);  // kept as written: signs and leading zeros stay
        } else {
            EXPECT_TRUE(prices->rows.empty()) << key;
        }
    }
}

TEST(PriceFile, RowShapesAndColumnPositions) {
    // Columns repeat "value" (its first position counts), hold a non-text entry that still takes
    // a place, and name a column the reader ignores.
    const auto file = price_file(R"(["extra","key",7,"value","value","qty"])",
                                 R"([
        ["x","1",0,10,99,3],
        ["x","2",0,20],
        ["x","3"],
        ["x"],
        ["x",4,0,40],
        "not a row",
        ["x","\u0035",0,50,0,5],
        ["x","6",[[[]]],{"a":[1,{"b":null}]},0,6,"more","cells"],
        ["x","1",0,11]
    ])");
    const auto prices = parse_current_json(file);
    ASSERT_TRUE(prices) << prices.error().text();
    EXPECT_EQ(prices->key, "US-Mirewood-Horde");
    EXPECT_EQ(prices->generated, 1765000000);
    // Cells are read by position: the non-text column 7 still occupies index 2, and the second
    // "value" at index 4 is ignored. Non-array rows, rows without a key cell and rows with a
    // numeric key are dropped. Short rows leave later fields empty, non-number cells read as
    // empty, and the escaped key decodes to "5".
    const std::vector<PriceRow> expected = {
        {"1", 10, std::nullopt, 3, std::nullopt},
        {"2", 20, std::nullopt, std::nullopt, std::nullopt},
        {"3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"5", 50, std::nullopt, 5, std::nullopt},
        {"6", std::nullopt, std::nullopt, 6, std::nullopt},
        {"1", 11, std::nullopt, std::nullopt, std::nullopt},  // same key again: both kept
    };
    EXPECT_EQ(prices->rows, expected);
}

TEST(PriceFile, ColumnsMayFollowRowsAndLaterMembersWin) {
    // Columns may follow rows, and a repeated member's last occurrence wins for format, market,
    // columns and rows. So the second file's ["9",9] row under reversed columns is discarded, and
    // only key "1" with value 10 remains.
    const std::vector<PriceRow> expected = {{"1", 10, std::nullopt, std::nullopt, std::nullopt}};
    const std::vector<std::string> files = {
        R"({"rows":[["1",10]],"columns":["key","value"],"market":"US-Mirewood-Horde","format":1})",
        R"({"format":2,"columns":["value","key"],"rows":[["9",9]],"format":1,"market":"EU-X-Horde",)"
        R"("columns":["key","value"],"market":"US-Mirewood-Horde","rows":[["1",10]]})",
        R"({"format":1,"market":"US-Mirewood-Horde","columns":["value","key"],"rows":[["1",10]],"columns":["key","value"]})",
    };
    for (const auto& file : files) {
        const auto prices = parse_current_json(file);
        ASSERT_TRUE(prices) << file << ": " << prices.error().text();
        EXPECT_EQ(prices->key, "US-Mirewood-Horde");
        EXPECT_EQ(prices->rows, expected) << file;
    }
}

TEST(PriceFile, Generated) {
    // generated is taken only from a JSON integer within int64. Fractions, exponents, strings,
    // null and one past the maximum leave it at 0 instead of failing the file.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"1765000000", 1765000000},
        {"-5", -5},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"1765000000.5", 0},
        {"1e3", 0},
        {R"("1765000000")", 0},
        {"null", 0},
    };
    for (const auto& [text, expected] : cases) {
        const auto prices = parse_current_json(
            R"({"format":1,"market":"US-Mirewood-Horde","columns":["key"],"rows":[],"generated":)" + text + "}");
        ASSERT_TRUE(prices) << text;
        EXPECT_EQ(prices->generated, expected) << text;
    }
    // A file without a rows member is still accepted, with no rows and generated 0.
    const auto missing = parse_current_json(R"({"format":1,"market":"US-Mirewood-Horde","columns":["key"]})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->generated, 0);
    EXPECT_TRUE(missing->rows.empty());
}

TEST(PriceFile, Errors) {
    const std::string head = R"({"market":"US-Mirewood-Horde","columns":["key"],"rows":[],)";
    // Only the integer 1 is an accepted format. The message echoes a non-negative integer format
    // and shows 0 for anything else, including non-object files. A missing or non-string market
    // shows as empty text, and the bad key is quoted with escapes. A later columns member without
    // "key" replaces one that had it, and "Key" does not match.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([1,2])", "price data: unsupported current.json format 0"},
        {R"("text")", "price data: unsupported current.json format 0"},
        {head + R"("format":2})", "price data: unsupported current.json format 2"},
        {head + R"("format":18446744073709551615})", "price data: unsupported current.json format 18446744073709551615"},
        {head + R"("format":-1})", "price data: unsupported current.json format 0"},
        {head + R"("format":1.0})", "price data: unsupported current.json format 0"},
        {head + R"("format":1e0})", "price data: unsupported current.json format 0"},
        {head + R"("format":"1"})", "price data: unsupported current.json format 0"},
        {R"({"market":"US-Mirewood-Horde","columns":["key"]})", "price data: unsupported current.json format 0"},
        {R"({"format":1,"columns":["key"]})", R"(price data: bad market key "")"},
        {R"({"format":1,"market":5,"columns":["key"]})", R"(price data: bad market key "")"},
        {R"({"format":1,"market":"us-Mirewood-Horde","columns":["key"]})",
         R"(price data: bad market key "us-Mirewood-Horde")"},
        {R"({"format":1,"market":"a\"b\\c\nd\u0001","columns":["key"]})",
         R"(price data: bad market key "a\"b\\c\nd\u{1}")"},
        {R"({"format":1,"market":"US-Mirewood-Horde"})", "price data: no key column"},
        {R"({"format":1,"market":"US-Mirewood-Horde","columns":"key"})", "price data: no key column"},
        {R"({"format":1,"market":"US-Mirewood-Horde","columns":["Key","value"]})", "price data: no key column"},
        {R"({"format":1,"market":"US-Mirewood-Horde","columns":["key"],"columns":["value"]})",
         "price data: no key column"},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(error_of(file), expected) << file;
}

TEST(PriceFile, BadJsonAnywhereFailsTheFile) {
    // Each case breaks JSON syntax or string rules somewhere: trailing content, leading zeros, a
    // bare minus or dot, trailing commas, missing separators, partial literals, invalid or
    // overlong UTF-8, lone surrogate escapes, unknown escapes, raw tabs, unterminated strings, a
    // non-string member name, or bytes before the opening brace.
    const std::vector<std::string> cases = {
        "",
        "   ",
        R"({"format":1,)",
        price_file(five_columns, "[]") + " x",
        price_file(five_columns, "[]") + "{}",
        price_file(five_columns, R"([["1",01]])"),
        price_file(five_columns, R"([["1",1.]])"),
        price_file(five_columns, R"([["1",-]])"),
        price_file(five_columns, R"([["1",1,]])"),
        price_file(five_columns, R"([["1" 1]])"),
        price_file(five_columns, R"([["1",tru]])"),
        price_file(five_columns, R"([["1",[1,{"a" 1}]]])"),
        price_file(five_columns, "[]", R"(,"ignored":[1,2,{"x":[nul]}])"),
        price_file(five_columns, "[]", ",\"ignored\":\"\xff\""),
        price_file(five_columns, "[]", ",\"ignored\":\"\xed\xa0\x80\""),  // an encoded surrogate
        price_file(five_columns, "[]", ",\"ignored\":\"\xc0\xaf\""),      // an overlong form
        price_file(five_columns, "[]", R"(,"ignored":"\ud800")"),
        price_file(five_columns, "[]", R"(,"ignored":"\x")"),
        price_file(five_columns, "[]", ",\"ignored\":\"tab\there\""),
        price_file(five_columns, "[]", R"(,"ignored":"unterminated)"),
        price_file(five_columns, "[]", R"(,5:1)"),
        "\xef\xbb\xbf" + price_file(five_columns, "[]"),
    };
    for (const auto& file : cases) EXPECT_THAT(error_of(file), StartsWith("price data: bad JSON: ")) << file;

    // The position names the line and column of the fault.
    EXPECT_THAT(error_of("{\"format\":1,\n  \"rows\":[[\"1\",tru]]}"), HasSubstr("at line 2 column 16"));
}

TEST(PriceFile, TextDecodingAndDeepNesting) {
    // Valid UTF-8, escapes, surrogate pairs and deep nesting in ignored places are all fine.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto prices = parse_current_json(price_file(
        five_columns, R"([["\u0031\u0039019",1]])",
        ",\"notes\":\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 \\ud83d\\ude00 \\\" \\/ \\b\\f\\n\\r\\t\",\"deep\":" +
            deep));
    ASSERT_TRUE(prices) << prices.error().text();
    ASSERT_EQ(prices->rows.size(), 1u);
    EXPECT_EQ(prices->rows[0].key, "19019");
    EXPECT_EQ(prices->rows[0].value, 1u);
}

}  // namespace
