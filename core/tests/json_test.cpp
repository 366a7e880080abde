/*
 * Tests the JSON layer: the output buffer that keeps its bytes through growth and moves, the
 * writer's layouts, escaping and number forms, the event parser held against nlohmann::json, and
 * the typed reader's error texts and escape decoding. Writer output is fed back through read() or
 * nlohmann::json::accept, so writer and reader are checked against each other as well as against
 * fixed strings. Each test builds its own objects and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/parser.h"
#include "support/json_tree_builder.h"
#include "json/reader.h"
#include <qv/json_writer.h>

namespace qv::core::json {
namespace {

// A small document lives in a heap block and a large one in mapped pages: every byte survives the
// growth on either side of the 64 KiB boundary, the one move across it, and a move of the buffer.
TEST(JsonOutputBuffer, KeepsEveryByteAcrossItsGrowth) {
    // Each case is a list of piece lengths, and the length alone chooses which OutputBuffer entry
    // point writes the piece, so one case can mix all three paths.
    struct Case {
        std::string_view name;
        std::vector<std::size_t> pieces;  // appended in turn; 1 goes through push_back
    };
    const std::vector<Case> cases = {
        {"byte by byte past the first mapped block", std::vector<std::size_t>(140 * 1024, 1)},
        {"exactly the heap block's limit", {64 * 1024}},
        {"one byte over the heap block's limit", {64 * 1024, 1}},
        {"large from empty", {3 * 1024 * 1024 + 7}},
        {"small, then large, then small", {100, 1, 70000, 1, 5 * 1024 * 1024, 3}},
    };
    for (const auto& c : cases) {
        OutputBuffer buffer;
        std::string want;
        for (const std::size_t n : c.pieces) {
            std::string piece(n, '\0');
            // Each byte is 'a' plus its absolute offset mod 26, so a byte lost, doubled or shifted
            // at a growth step changes the content and not just the size; offset 27, for example,
            // gives 'b'.
            for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<char>('a' + (want.size() + i) % 26);
            if (n == 1) {
                buffer.push_back(piece[0]);
            } else if (n % 2) {
                // Odd lengths above one go through tail/commit: tail(n) hands out room for n
                // bytes, memcpy fills it, and commit(n) counts them; even lengths take append
                // below.
                char* tail = buffer.tail(n);
                std::memcpy(tail, piece.data(), n);
                buffer.commit(n);
            } else {
                buffer.append(piece);
            }
            want += piece;
        }
        // The size is asserted first, so the content comparison that follows is only made on
        // buffers of the right length.
        ASSERT_EQ(buffer.size(), want.size()) << c.name;
        EXPECT_TRUE(buffer.view() == want) << c.name;
        OutputBuffer moved = std::move(buffer);
        EXPECT_TRUE(moved.view() == want) << c.name;
        // The target already holds a byte, so the move assignment must drop the 'x' for the view
        // to equal want exactly.
        OutputBuffer assigned;
        assigned.push_back('x');
        assigned = std::move(moved);
        EXPECT_TRUE(assigned.view() == want) << c.name;
    }
}

TEST(JsonWriter, LaysOutPrettyAndCompactForms) {
    // One sequence of calls, run against both layouts, so the two expected texts differ only in
    // whitespace.
    const auto write = [](Writer& w) {
        w.begin_object();
        w.key("a");
        w.begin_array();
        w.integer(-1);
        w.begin_object();
        w.end_object();
        w.begin_array();
        w.end_array();
        w.begin_array();
        w.null();
        w.end_array();
        w.end_array();
        w.key("b");
        w.begin_object();
        w.key("c");
        w.boolean(false);
        w.key("d");
        // The largest uint64 value, 2^64 - 1, whose 20 digits must all come out with no sign.
        w.unsigned_integer(18446744073709551615u);
        w.end_object();
        w.end_object();
    };
    Writer pretty(Layout::pretty);
    write(pretty);
    // Empty containers stay as "{}" and "[]" on one line; any other element sits on its own line,
    // indented two spaces a level, and a key is followed by ": ".
    EXPECT_EQ(pretty.bytes(),
              "{\n"
              "  \"a\": [\n"
              "    -1,\n"
              "    {},\n"
              "    [],\n"
              "    [\n"
              "      null\n"
              "    ]\n"
              "  ],\n"
              "  \"b\": {\n"
              "    \"c\": false,\n"
              "    \"d\": 18446744073709551615\n"
              "  }\n"
              "}");
    Writer compact(Layout::compact);
    write(compact);
    EXPECT_EQ(compact.bytes(), R"({"a":[-1,{},[],[null]],"b":{"c":false,"d":18446744073709551615}})");
}

TEST(JsonWriter, IndentsDeepNestingByTwoSpacesALevel) {
    // A default-constructed Writer lays out in the pretty form, as the expected text below shows.
    Writer w;
    for (int i = 0; i < 40; ++i) w.begin_array();
    w.null();
    for (int i = 0; i < 40; ++i) w.end_array();
    std::string expected;
    // Level i opens at 2*i spaces, so the null at depth 40 sits at 80 spaces and each closing
    // bracket mirrors its opener.
    for (int i = 0; i < 40; ++i) expected += std::string(2 * i, ' ') + "[\n";
    expected += std::string(80, ' ') + "null";
    // Appended: "\n" + a temporary string draws GCC 12's bogus -Wrestrict at -O3 (GCC bug 105651).
    for (int i = 39; i >= 0; --i) expected.append("\n").append(2 * i, ' ').append("]");
    EXPECT_EQ(w.bytes(), expected);
}

TEST(JsonWriter, EscapesTextsAndRepairsBadUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        // A lone continuation byte, a truncated sequence and an overlong form: one U+FFFD each,
        // with the escaping still applied after the repair.
        {"a\x80" "b\xe2\x82\n\xc0\xaf", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\\n\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& [text, expected] : cases) {
        Writer w;
        w.string(text);
        EXPECT_EQ(w.bytes(), expected);
        // Whatever went in, what comes out is JSON that reads back.
        EXPECT_TRUE(nlohmann::json::accept(w.bytes())) << w.bytes();
    }
}

TEST(JsonWriter, WritesNumbersInShortestFloatingForm) {
    // Integral values keep ".0" and -0.0 keeps its sign, exponents carry a sign and at least two
    // digits (1.5e-07), and NaN and both infinities, which JSON cannot hold, are written as null.
    const std::pair<double, std::string_view> cases[] = {
        {5.0, "5.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1e20, "1e+20"},
        {1.5e-7, "1.5e-07"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, expected] : cases) {
        Writer w;
        w.number(value);
        EXPECT_EQ(w.bytes(), expected) << value;
    }
}

TEST(JsonWriter, DoublesReadBackBitForBit) {
    // The read side takes a vector of optional doubles, so a null read back would show as an empty
    // optional rather than a failure.
    const OptionalType<double> optional_f64{f64_type()};
    const VectorType<std::optional<double>> doubles{optional_f64};
    const std::vector<std::optional<double>> values = {
        0.0, -0.0, 0.1, 1.0 / 3.0, 2.5, 1e-300, 5e-324, std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 9007199254740993.0, 1e21, 123.456e-5};
    Writer w;
    w.begin_array();
    // Every entry of values is engaged, so the dereference always has a value.
    for (const auto& v : values) w.number(*v);
    w.end_array();
    std::vector<std::optional<double>> back;
    ASSERT_TRUE(read(w.bytes(), doubles, back)) << w.bytes();
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(back[i]) << i;
        // Bit patterns are compared because == would let -0.0 match 0.0 and would hide a last-bit
        // rounding change.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back[i]), std::bit_cast<std::uint64_t>(*values[i])) << *values[i];
    }
}

// Builds nlohmann's tree from the parser's events, to hold the parser against nlohmann's.
using qv::test::TreeBuilder;

TEST(JsonParser, AcceptsExactlyWhatNlohmannAccepts) {
    // The inputs cover leading zeros, bare signs and dots, integers at and past the uint64 and
    // int64 bounds, surrogate pairs and lone surrogates, raw bytes inside strings, a leading
    // byte-order mark, duplicate keys and 5000 levels of nesting.
    const std::string inputs[] = {
        "0", "-0", "01", "-", "1.", ".5", "1e", "1e+", "1E5", "-1.5e-3", "2e308", "1e-400", "+1",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "true", "tru", "truex", "nul", "null ", " \t\r\n[ ] ", "\v1", "\f1", "[1 2]", "[1,]", "[,1]",
        R"({"a":1 "b":2})", R"({"a":1,})", R"({"a"})", R"({a:1})", R"({"a":1}})", "{}{}", "",
        R"("\u0000")", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\x")",
        R"("\u12G4")", "\"tab\tin\"", "\"\x7f\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
        "\"\xe2\x82\xac\"", "\"\xe2\x82\"", "\xef\xbb\xbf{}", R"({"a":{"b":[{"c":null}]},"a":2})",
        std::string(5000, '[') + std::string(5000, ']'), R"(["a\/b\\c\"d"])",
    };
    for (const auto& input : inputs) {
        TreeBuilder builder;
        const ParseResult result = parse(input, builder);
        const bool expected = nlohmann::json::accept(input);
        // Only acceptance is compared here; the parser's message is printed just to explain a
        // mismatch.
        EXPECT_EQ(result.ok, expected) << input << ": " << result.message;
        if (result.ok && expected) {
            // When both accept, the tree built from the parser's events must equal nlohmann's,
            // which also checks how a duplicate key is resolved.
            EXPECT_EQ(builder.root, nlohmann::json::parse(input)) << input;
        }
    }
}

TEST(JsonReader, SyntaxErrorsNameLineAndColumn) {
    const VectorType<std::string> strings{string_type()};
    // Lines and columns count from the text: an error at a character gives its 1-based column (the
    // second '[' of "[] []" is column 4), while end of input gives the number of characters on the
    // last line, 0 for "".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[\"a\",", "EOF while parsing a value at line 1 column 5"},
        {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
        {"[\"a\"\n  \"b\"]", "expected `,` or `]` at line 2 column 3"},
        {"[\n\n\"a\",\n]", "trailing comma at line 4 column 1"},
        {"[] []", "trailing characters at line 1 column 4"},
        {"[\"a\\q\"]", "invalid escape at line 1 column 5"},
        {"[tru]", "expected value at line 1 column 5"},
        {"[1e999]", "number out of range at line 1 column 6"},
        {"[1]", "invalid type: integer, expected a string at line 1 column 2"},
    };
    for (const auto& [input, expected] : cases) {
        std::vector<std::string> target;
        const auto result = read(input, strings, target);
        ASSERT_FALSE(result) << input;
        EXPECT_EQ(result.error().text(), expected) << input;
    }
}

// The texts reach the logs, and the input can hold a credential: no part of it is quoted.
TEST(JsonReader, ErrorTextsNeverQuoteTheInput) {
    // A pair read as a record of two required u32 fields, so wrong types, a missing field, a
    // duplicate key and an out-of-range number all have a way to fail.
    const RecordType<std::pair<std::uint32_t, std::uint32_t>> pair{
        "struct Pair",
        ArrayForm::exact,
        {field<&std::pair<std::uint32_t, std::uint32_t>::first>("first", u32_type(), true),
         field<&std::pair<std::uint32_t, std::uint32_t>::second>("second", u32_type(), true)}};
    const std::string_view inputs[] = {
        R"({"first": "SECRET", "second": 1})",
        R"({"first": SECRET})",
        R"({"first": 1, "second": 2, "SECRET": 1, "first": 3})",
        R"({"first": "SECRET)",
        R"({"first": "SECRET\q"})",
        "{\"first\": \"SECRET\x01\"}",
        "{\"first\": \"SECRET\xff\"}",
        R"({"first": 98765432109876543210e999})",
        R"({"first": 9876543210})",
        R"(["SECRET"])",
        R"({"first": 1} SECRET)",
    };
    for (const auto input : inputs) {
        std::pair<std::uint32_t, std::uint32_t> target;
        const auto result = read(input, pair, target);
        ASSERT_FALSE(result) << input;
        // Each input plants the marker in a string, bare word, key, escape, number or trailing
        // text; the error must contain neither it nor the leading digits of the long number.
        EXPECT_EQ(result.error().text().find("SECRET"), std::string::npos) << result.error().text();
        EXPECT_EQ(result.error().text().find("98765"), std::string::npos) << result.error().text();
    }
}

TEST(JsonReader, DecodesEscapes) {
    const VectorType<std::string> strings{string_type()};
    std::vector<std::string> target;
    ASSERT_TRUE(read(R"(["\u00e9\ud83d\ude00\/\b\u0000x", "plain", ""])", strings, target));
    EXPECT_EQ(target, (std::vector<std::string>{std::string("\xc3\xa9\xf0\x9f\x98\x80/\b\0x", 10), "plain", ""}));
}

}  // namespace
}  // namespace qv::core::json
