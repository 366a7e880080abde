/*
 * Tests scan decoding: the Base64 decoder, raw-deflate inflation with its output cap, the exact
 * encoding names decode_scan_data accepts, and the CSV layer that turns header-checked records
 * into AuctionRow values. The local helpers base64 and deflate_raw build inputs independently of
 * the decoder under test. scan_of wraps data in a ScanRecord with id "s1", and message_of reduces
 * a result to its error message, or "" on success. PrintTo in qv::core lets gtest show AuctionRow
 * values in failure messages. CsvReader is tested directly last, for quoting and line counting.
 */
#include "scan/decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <ostream>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "scan/base64.h"
#include "scan/csv.h"

namespace qv::core {
// Readable rows in failure messages.
inline void PrintTo(const AuctionRow& r, std::ostream* os) {
    *os << fmt::format("{{{}:{} x{} buyout {} bid {} t{}}}", r.item_id, r.variant, r.count, r.buyout, r.min_bid,
                       r.time_left);
}
}  // namespace qv::core

namespace {

using qv::core::AuctionRow;
using qv::core::CsvReader;
using qv::core::decode_base64;
using qv::core::decode_scan_data;
using qv::core::ScanRecord;

// 33 bytes with the newline, so the first data record starts at byte offset 33, the offset the CSV
// error messages below report.
constexpr std::string_view kHeader = "key,count,buyout,minBid,timeLeft\n";

// Standard Base64 with '=' padding, written separately from decode_base64 so the decoder is
// checked against an independent encoder.
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Packs three bytes into one 24-bit value, first byte highest.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        // Takes four 6-bit slices from the top down, each indexing the 64-symbol alphabet.
        for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
    }
    // One byte left: two symbols and "==". For 0x41, v = 0x410000, v >> 18 = 16 and (v >> 12) & 63
    // = 16, so both symbols are 'Q' and the output is "QQ==".
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Raw deflate (no header), fed to zlib in pieces so that large inputs need no copy.
std::string deflate_raw(std::string_view text, int level = 6) {
    z_stream zs{};
    // Negative windowBits (-15) selects raw deflate with no zlib header or trailer, with a 32 KiB
    // window.
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives an output size large enough for the whole input in one Z_FINISH call.
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    // avail_in is a uInt, so the input must fit that width in this single call.
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions returning void and
    // this helper returns the stream.
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes actually produced.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

ScanRecord scan_of(std::string encoding, std::string data) {
    ScanRecord scan;
    scan.id = "s1";
    scan.encoding = std::move(encoding);
    scan.data = std::move(data);
    return scan;
}

// The scan's message on failure, or "" with the rows on success.
std::string message_of(const qv::core::Result<std::vector<AuctionRow>>& result) {
    // Empty for success. On failure it is the bare message, without the "scan s1: " prefix that
    // text() adds.
    return result ? std::string() : result.error().message();
}

// Sizes 0 to 11 cover every length remainder modulo 3 several times. The fixed seed keeps the
// bytes the same on each run.
TEST(Base64, DecodesCanonicalTextOfEveryLength) {
    std::mt19937 random(7);
    for (std::size_t size = 0; size < 12; ++size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const auto decoded = decode_base64(base64(bytes));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, bytes) << "size " << size;
    }
}

// Symbol errors name the byte in decimal and its offset: '!' is 33, a line feed 10, a space 32,
// '-' 45. "Last symbol" errors refuse a final symbol whose low bits the padding would drop, so
// only canonical text decodes. Length counts symbols without padding. Padding that is missing,
// extra, misplaced or alone is refused.
TEST(Base64, RefusesEachKindOfBadText) {
    struct Case {
        std::string_view text, message;
    };
    constexpr std::array cases{
        Case{"QUJD!", "Invalid symbol 33, offset 4."},
        Case{"QU\nJD", "Invalid symbol 10, offset 2."},
        Case{"QUJD QUJD", "Invalid symbol 32, offset 4."},
        Case{"QUJD-_==", "Invalid symbol 45, offset 4."},  // the URL-safe alphabet is not ours
        Case{"QQ=!", "Invalid symbol 33, offset 3."},
        Case{"QUJ=", "Invalid last symbol 74, offset 2."},
        Case{"QR==", "Invalid last symbol 82, offset 1."},
        Case{"QUJDR", "Invalid input length: 5"},
        Case{"QUJDR===", "Invalid input length: 5"},
        Case{"QUJDRA", "Invalid padding"},
        Case{"QUJDRA=", "Invalid padding"},
        Case{"QUJDRA===", "Invalid padding"},
        Case{"QUI==", "Invalid padding"},
        Case{"QQ=A", "Invalid padding"},
        Case{"QQ==QUJD", "Invalid padding"},
        Case{"====", "Invalid padding"},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_base64(c.text);
        // A text that decodes is turned into a marker that matches no expected message, so it
        // fails the comparison.
        EXPECT_EQ(decoded ? std::string("<decoded>") : decoded.error(), c.message) << c.text;
        // The scan's message carries the decoder's.
        const auto rows = decode_scan_data(scan_of("deflate+base64", std::string(c.text)));
        EXPECT_EQ(message_of(rows), fmt::format("bad base64: {}", c.message)) << c.text;
    }
}

// 40,000 random rows with variants -2 to 2 and time left 1 to 4. The plain CSV result is the
// reference the deflated copy must match row for row.
TEST(DecodeScanData, DeflatedTextGivesTheSameRowsAsPlainText) {
    // Large enough to cross the 32 KiB input pieces and to grow the output buffer several times.
    std::mt19937_64 random(42);
    std::string text(kHeader);
    for (int i = 0; i < 40'000; ++i) {
        text += fmt::format("{}:{},{},{},{},{}\n", random() % 200'000, static_cast<int>(random() % 5) - 2,
                            random() % 200, random() % 1'000'000'000, random() % 1'000'000, random() % 4 + 1);
    }
    const std::string compressed = deflate_raw(text);
    // Over 64 KiB compressed, so the Base64-decoded input spans more than two 32 KiB pieces.
    ASSERT_GT(compressed.size(), 64u * 1024);

    const auto plain = decode_scan_data(scan_of("csv", text));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(plain->size(), 40'000u);
    // White space of any kind at the ends of the Base64 text is dropped.
    const auto deflated =
        decode_scan_data(scan_of("deflate+base64", " \t\r\n" + base64(compressed) + "\n\xE3\x80\x80\xC2\xA0 "));
    ASSERT_TRUE(deflated) << deflated.error().text();
    EXPECT_EQ(*deflated, *plain);
}

TEST(DecodeScanData, InflateFailures) {
    const std::string text = std::string(kHeader) + "1,1,1,1,1\n2,2,2,2,2\n";
    const std::string stream = deflate_raw(text);
    struct Case {
        std::string bytes;
        std::string message;  // "" for success
    };
    const std::vector<Case> cases{
        {stream, ""},
        {stream + "trailing bytes after the stream", ""},
        {stream.substr(0, stream.size() - 3), "couldn't decompress: incomplete deflate stream"},
        {"", "couldn't decompress: incomplete deflate stream"},
        {"\xFF\xFF\xFF\xFF", "couldn't decompress: corrupt deflate stream"},  // block type 3
        {std::string("\x01\x05\x00\x00\x00", 5), "couldn't decompress: corrupt deflate stream"},  // stored length check
    };
    for (const Case& c : cases) {
        const auto rows = decode_scan_data(scan_of("deflate+base64", base64(c.bytes)));
        EXPECT_EQ(message_of(rows), c.message) << base64(c.bytes);
        // Rows are only checked for the two successful cases, and the text holds two data rows.
        if (rows) {
            EXPECT_EQ(rows->size(), 2u);
        }
    }
}

TEST(DecodeScanData, InflatedTextIsCutAtTheCap) {
    // Empty lines up to the cap, then a row whose time left is cut after its first digit: the
    // text that is parsed ends exactly at 268,435,456 bytes. Compressed piece by piece, so that
    // only the decoder holds the whole text.
    constexpr std::string_view row = "7,1,1,0,34\n8,1,1,0,1\n";
    // 268,435,456 - 33 (header) - 8 ("7,1,1,0,") - 1 digit = 268,435,414 newlines. The kept text
    // then ends right after "7,1,1,0,3", and the rest of the time left and the whole second row
    // fall past the cap.
    const std::size_t empty_lines = qv::core::kMaxInflatedScanBytes - kHeader.size() - std::string_view("7,1,1,0,").size() - 1;
    z_stream zs{};
    // Level 1 compresses the long runs of newlines quickly.
    ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string stream;
    std::string out_piece(1 << 16, '\0');
    // Repeats until deflate leaves output space free, which shows all output pending for this
    // piece has been collected.
    auto feed = [&](std::string_view piece, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        zs.avail_in = static_cast<uInt>(piece.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out_piece.data());
            zs.avail_out = static_cast<uInt>(out_piece.size());
            deflate(&zs, flush);
            stream.append(out_piece.data(), out_piece.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    feed(kHeader, Z_NO_FLUSH);
    // One 1 MiB buffer of newlines, fed again and again in slices, so the full 256 MiB text never
    // exists in the test.
    const std::string newlines(1 << 20, '\n');
    for (std::size_t left = empty_lines; left > 0;) {
        const std::size_t n = std::min(left, newlines.size());
        feed(std::string_view(newlines).substr(0, n), Z_NO_FLUSH);
        left -= n;
    }
    // Z_FINISH on the last piece ends the stream, and the final rows are cut by the cap.
    feed(row, Z_FINISH);
    deflateEnd(&zs);

    const auto rows = decode_scan_data(scan_of("deflate+base64", base64(stream)));
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().item_id, 7u);
    // Time left 3, not 34: the cut fell after its first digit, and the truncated record still
    // parsed as a row.
    EXPECT_EQ(rows->front().time_left, 3);
}

// Encoding names are case-sensitive and exact: "CSV" and a bare "deflate" are both unknown. The
// error is of kind Scan and carries the scan's id, which text() puts in front of the message.
TEST(DecodeScanData, EncodingIsMatchedExactly) {
    const auto rows = decode_scan_data(scan_of("CSV", std::string(kHeader)));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind(), qv::core::CoreError::Kind::Scan);
    EXPECT_EQ(rows.error().scan_id(), "s1");
    EXPECT_EQ(rows.error().text(), "scan s1: unknown encoding CSV");
    EXPECT_EQ(message_of(decode_scan_data(scan_of("deflate", ""))), "unknown encoding deflate");
}

TEST(DecodeScanData, CsvTexts) {
    // Field order as in NumberSyntax: item_id, variant, count, buyout, min_bid, time_left. So a
    // reads back from "1,2,3,4,1" and b from "5,6,7,8,2".
    const AuctionRow a{1, 0, 2, 3, 4, 1};
    const AuctionRow b{5, 0, 6, 7, 8, 2};
    struct Case {
        std::string text;
        std::string message;  // "" for success
        std::vector<AuctionRow> rows;
    };
    // The header must match exactly, though quoting each name and a leading UTF-8 byte order mark
    // are both allowed. Blank lines are skipped anywhere. CR, LF and CRLF all end lines. A header
    // alone, even without its newline, gives no rows. Field-count and UTF-8 errors give the
    // record, line and byte. A row whose fields do not parse shows its fields, and fails the whole
    // scan.
    const std::vector<Case> cases{
        {"", "unexpected header ", {}},
        {"\n\n", "unexpected header ", {}},
        {"Key,count,buyout,minBid,timeLeft\n", "unexpected header Key,count,buyout,minBid,timeLeft", {}},
        {"count,key,buyout,minBid,timeLeft\n", "unexpected header count,key,buyout,minBid,timeLeft", {}},
        {"key,count,buyout,minBid,timeLeft,x\n1,2,3,4,1,x\n",
         "unexpected header key,count,buyout,minBid,timeLeft,x", {}},
        {"key, count,buyout,minBid,timeLeft\n", "unexpected header key, count,buyout,minBid,timeLeft", {}},
        {"key;count;buyout;minBid;timeLeft\n", "unexpected header key;count;buyout;minBid;timeLeft", {}},
        {"key,count,buyout,minBid,timeLeft", "", {}},
        {"key,count,buyout,minBid,timeLeft\n", "", {}},
        {"\"key\",\"count\",\"buyout\",\"minBid\",\"timeLeft\"\n1,2,3,4,1", "", {a}},
        {"\xEF\xBB\xBFkey,count,buyout,minBid,timeLeft\n1,2,3,4,1\n", "", {a}},
        {"\n\nkey,count,buyout,minBid,timeLeft\n\n1,2,3,4,1\n\n\n5,6,7,8,2\n\n", "", {a, b}},
        {"key,count,buyout,minBid,timeLeft\r1,2,3,4,1\r5,6,7,8,2\r", "", {a, b}},
        {"key,count,buyout,minBid,timeLeft\r\n1,2,3,4,1\r\n\r\n5,6,7,8,2", "", {a, b}},
        {"key,count,buyout,minBid,timeLeft\n\"1\",\"2\",3,4,\"1\"\n", "", {a}},
        {"key,count,buyout,minBid,timeLeft\n5,6,7,8,2\n1,2,3,4,1\n", "", {b, a}},  // order kept
        {"key,count,buyout,minBid,timeLeft\n1,2,3,4\n",
         "row 1: CSV error: record 1 (line: 2, byte: 33): found record with 4 fields, but the previous record has 5 fields",
         {}},
        // Skipped empty lines count neither as rows nor as records, but they do count as lines.
        {"key,count,buyout,minBid,timeLeft\n\n1,2,3,4,1\n\n1,2,3,4,1,6\n",
         "row 2: CSV error: record 2 (line: 5, byte: 45): found record with 6 fields, but the previous record has 5 fields",
         {}},
        {"key,count,buyout,minBid,timeLeft\n1,2,3,4,1,\n",
         "row 1: CSV error: record 1 (line: 2, byte: 33): found record with 6 fields, but the previous record has 5 fields",
         {}},
        {"key,count,buyout,minBid,timeLeft\n1,2,3,4,\xFF\n",
         "row 1: CSV parse error: record 1 (line 2, field: 4, byte: 33): invalid utf-8: invalid UTF-8 in field 4 near byte index 0",
         {}},
        {"key,count,buyout,minBid,timeLeft\n1,2,\"\xC3\xA9\xED\xA0\x80\",4,1\n",
         "row 1: CSV parse error: record 1 (line 2, field: 2, byte: 33): invalid utf-8: invalid UTF-8 in field 2 near byte index 2",
         {}},
        {"key\xC0\xAF,count,buyout,minBid,timeLeft\n",
         "CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: invalid UTF-8 in field 0 near byte index 3",
         {}},
        {"key,count,buyout,minBid,timeLeft\n\xC3\xA9,2,3,4,1\n", "row 1: can't read CsvRecord([\"\xC3\xA9\", \"2\", \"3\", \"4\", \"1\"])", {}},
        {"key,count,buyout,minBid,timeLeft\n\"1,\"\"2\"\"\n3\",2,3,4,1\n",
         "row 1: can't read CsvRecord([\"1,\\\"2\\\"\\n3\", \"2\", \"3\", \"4\", \"1\"])", {}},
        // One bad row refuses the whole scan, whatever came before it.
        {"key,count,buyout,minBid,timeLeft\n1,2,3,4,1\n1,2,3,4,x\n",
         "row 2: can't read CsvRecord([\"1\", \"2\", \"3\", \"4\", \"x\"])", {}},
    };
    for (const Case& c : cases) {
        const auto rows = decode_scan_data(scan_of("csv", c.text));
        EXPECT_EQ(message_of(rows), c.message) << c.text;
        // Rows are compared only on success, since every failing case expects no rows.
        if (rows) {
            EXPECT_EQ(*rows, c.rows) << c.text;
        }
    }
}

// The key is item[:variant], with item as an unsigned 32-bit value and variant as a signed 32-bit
// one. Count is unsigned 32-bit, buyout and min bid unsigned 64-bit, and time left 0 to 255. One
// optional '+' is allowed (a '-' only on the variant) and leading zeros are fine. Spaces, empty
// parts, fractions, exponents, hex and values out of range all refuse the row.
TEST(DecodeScanData, NumberSyntax) {
    struct Case {
        std::string_view key, count, buyout, min_bid, time_left;
        std::optional<AuctionRow> row;
    };
    constexpr std::uint64_t u64_max = 18'446'744'073'709'551'615u;
    const std::vector<Case> cases{
        {"123", "1", "2", "3", "4", AuctionRow{123, 0, 1, 2, 3, 4}},
        {"123:-4", "1", "2", "3", "4", AuctionRow{123, -4, 1, 2, 3, 4}},
        {"+123:+4", "+1", "+2", "+3", "+4", AuctionRow{123, 4, 1, 2, 3, 4}},
        {"007:-007", "01", "0002", "00", "0001", AuctionRow{7, -7, 1, 2, 0, 1}},
        {"4294967295:2147483647", "4294967295", "18446744073709551615", "18446744073709551615", "255",
         AuctionRow{4'294'967'295u, 2'147'483'647, 4'294'967'295u, u64_max, u64_max, 255}},
        {"0:-2147483648", "0", "0", "0", "0", AuctionRow{0, -2'147'483'647 - 1, 0, 0, 0, 0}},
        {"123:", "1", "2", "3", "4", std::nullopt},
        {":4", "1", "2", "3", "4", std::nullopt},
        {"1:2:3", "1", "2", "3", "4", std::nullopt},
        {"-1", "1", "2", "3", "4", std::nullopt},
        {"4294967296", "1", "2", "3", "4", std::nullopt},
        {"1:2147483648", "1", "2", "3", "4", std::nullopt},
        {"1:-2147483649", "1", "2", "3", "4", std::nullopt},
        {"1:+-1", "1", "2", "3", "4", std::nullopt},
        {"1:-+1", "1", "2", "3", "4", std::nullopt},
        {"1:--1", "1", "2", "3", "4", std::nullopt},
        {"1:-", "1", "2", "3", "4", std::nullopt},
        {"1", " 1", "2", "3", "4", std::nullopt},
        {"1", "1 ", "2", "3", "4", std::nullopt},
        {"1", "", "2", "3", "4", std::nullopt},
        {"1", "+", "2", "3", "4", std::nullopt},
        {"1", "-1", "2", "3", "4", std::nullopt},
        {"1", "4294967296", "2", "3", "4", std::nullopt},
        {"1", "1", "2.0", "3", "4", std::nullopt},
        {"1", "1", "2e3", "3", "4", std::nullopt},
        {"1", "1", "0x10", "3", "4", std::nullopt},
        {"1", "1", "18446744073709551616", "3", "4", std::nullopt},
        {"1", "1", "2", "99999999999999999999", "4", std::nullopt},
        {"1", "1", "2", "3", "256", std::nullopt},
        {"1", "1", "2", "3", "++4", std::nullopt},
    };
    for (const Case& c : cases) {
        // Joins the five fields into one record placed after the header. A refused record is
        // expected to show these same five fields.
        const std::string record = fmt::format("{},{},{},{},{}", c.key, c.count, c.buyout, c.min_bid, c.time_left);
        const auto rows = decode_scan_data(scan_of("csv", std::string(kHeader) + record + "\n"));
        if (c.row) {
            ASSERT_TRUE(rows) << record << ": " << rows.error().text();
            EXPECT_EQ(*rows, std::vector{*c.row}) << record;
        } else {
            EXPECT_EQ(message_of(rows), fmt::format("row 1: can't read CsvRecord([\"{}\", \"{}\", \"{}\", \"{}\", \"{}\"])",
                                                    c.key, c.count, c.buyout, c.min_bid, c.time_left))
                << record;
        }
    }
}

TEST(CsvReader, QuotedFieldsAndLineCounting) {
    // Quotes hold separators, line breaks of each kind and doubled quotes; text after a closing
    // quote stays; a quote inside an unquoted field is an ordinary character; an unclosed quote
    // runs to the end. Line breaks inside quotes still count for the next record's line.
    CsvReader reader("a,\"b,\r\nc\",\"d\"\"e\"\n\"f\"g,h\"i,\"\"\n\"x\ry\"\n1,2,\"3\n");
    std::vector<std::vector<std::string>> records;
    std::string error;
    for (;;) {
        // next() gives an error, false at the end, or true with the record available through
        // fields().
        const auto next = reader.next();
        if (!next) {
            error = next.error();
            break;
        }
        if (!*next) break;
        // Copies the fields into owned strings before the next call to next().
        records.emplace_back(reader.fields().begin(), reader.fields().end());
    }
    const std::vector<std::vector<std::string>> expected{{"a", "b,\r\nc", "d\"e"}, {"fg", "h\"i", ""}};
    EXPECT_EQ(records, expected);
    EXPECT_EQ(error,
              "CSV error: record 2 (line: 4, byte: 29): found record with 1 fields, but the previous record has 3 fields");

    // The quote opened in the second record is never closed, so that field runs to the end of the
    // text, line break included.
    CsvReader unclosed("a,b\n1,\"2\n3");
    ASSERT_TRUE(unclosed.next().value());
    ASSERT_TRUE(unclosed.next().value());
    EXPECT_EQ(std::vector<std::string>(unclosed.fields().begin(), unclosed.fields().end()),
              (std::vector<std::string>{"1", "2\n3"}));
    // After the last record, next() reports the end as false, not as an error.
    EXPECT_FALSE(unclosed.next().value());
}

}  // namespace
