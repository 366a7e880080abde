// One table of texts run against every parser of outside input: each must take or refuse the same
// bytes inside a string, and each treats a byte-order mark at the start by the one rule.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/scanner.h"
#include "net/api_json.h"
#include "scan/csv.h"
#include "text/utf8.h"

namespace {

using namespace qv::core;

struct Input {
    const char* name;
    std::string bytes;
    bool valid;
};

const std::vector<Input> inputs = {
    {"ASCII", "plain text", true},
    {"two bytes", "caf\xC3\xA9", true},
    {"three bytes", "\xE2\x82\xAC", true},
    {"four bytes", "\xF0\x9F\x98\x80", true},
    {"the last scalar value", "\xF4\x8F\xBF\xBF", true},
    {"a byte-order mark inside the text is a character", "a\xEF\xBB\xBF", true},
    {"overlong two-byte form", "\xC0\x80", false},
    {"overlong three-byte form", "\xE0\x80\xAF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"lone continuation byte", "a\x80", false},
    {"cut-off sequence", "\xE2\x82", false},
    {"cut-off sequence before more text", "\xE2\x82z", false},
    {"byte that never begins a sequence", "\xF5\x80\x80\x80", false},
};

// Each parser as a function from the bytes (placed in a string of its own format, after an
// optional byte-order mark) to whether it read them back unchanged.
struct Parser {
    const char* name;
    bool (*takes)(std::string_view bytes, bool bom);
    bool skips_byte_order_mark = true;
};

std::string prefix(bool bom) { return bom ? std::string(utf8_byte_order_mark) : std::string(); }

const std::vector<Parser> parsers = {
    {"the record reader",
     [](std::string_view bytes, bool bom) {
         std::string value;
         return json::read(prefix(bom) + "\"" + std::string(bytes) + "\"", json::string_type(), value).has_value() &&
                value == bytes;
     }},
    {"the pull scanner",
     [](std::string_view bytes, bool bom) {
         const std::string text = prefix(bom) + "\"" + std::string(bytes) + "\"";
         JsonScanner scanner(text);
         std::string_view out;
         std::string scratch;
         return scanner.peek() == '"' && scanner.read_string(out, scratch) && scanner.at_end() && out == bytes;
     },
     false},
    {"the site's answers",
     [](std::string_view bytes, bool bom) {
         const auto token = read_token_body(prefix(bom) + "{\"token\":\"" + std::string(bytes) + "\"}");
         return token && *token == bytes;
     }},
    {"the CSV reader",
     [](std::string_view bytes, bool bom) {
         const std::string text = prefix(bom) + "name\n" + std::string(bytes) + "\n";
         CsvReader reader(text);
         const auto header = reader.next();
         if (!header || !*header || reader.fields().size() != 1 || reader.fields()[0] != "name") return false;
         const auto row = reader.next();
         return row && *row && reader.fields().size() == 1 && reader.fields()[0] == bytes;
     }},
    {"the UTF-8 check", [](std::string_view bytes, bool) { return is_valid_utf8(bytes); }},
};

TEST(TextInputs, EveryParserTakesAndRefusesTheSameBytes) {
    for (const auto& parser : parsers) {
        for (const auto& input : inputs) {
            EXPECT_EQ(parser.takes(input.bytes, false), input.valid) << parser.name << ": " << input.name;
        }
    }
}

TEST(TextInputs, ALeadingByteOrderMarkIsPassedOverExceptInPriceFiles) {
    for (const auto& parser : parsers) {
        for (const auto& input : inputs) {
            if (input.valid) {
                EXPECT_EQ(parser.takes(input.bytes, true), parser.skips_byte_order_mark) << parser.name << ": " << input.name;
            }
        }
    }
}

TEST(TextInputs, LossyDecodingReplacesEachMaximalInvalidSubpartOnce) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x82z", "\xEF\xBF\xBDz"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(to_lossy_utf8(bytes), text);
}

}  // namespace
