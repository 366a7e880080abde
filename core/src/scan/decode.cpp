/*
 * Turns one scan record's data text into auction rows. For "deflate+base64", the data is trimmed
 * of Unicode white space, base64-decoded, inflated as raw deflate up to kMaxInflatedScanBytes, and
 * then parsed. For "csv", the data is parsed as it stands. parse_csv reads records through
 * CsvReader, requires the first record to rebuild the exact header, and turns each later record
 * into an AuctionRow with parse_row. The first failure of any step ends the whole decode as
 * CoreError::scan carrying the scan's id.
 */
#include "scan/decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <zlib.h>

#include "scan/base64.h"
#include "scan/csv.h"

namespace qv::core {
namespace {

// Compared with the first record's fields joined by commas, so the match is exact and
// case-sensitive.
constexpr std::string_view kHeader = "key,count,buyout,minBid,timeLeft";
// Each refill hands zlib at most this many bytes, which also keeps avail_in well inside the range
// of uInt.
constexpr std::size_t kInflateInputChunk = 32 * 1024;

// The UTF-8 forms of the Unicode White_Space characters.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Strips any mix of the listed characters from both ends, repeating full passes until one removes
// nothing; "\xC2\xA0 abc\n" loses "\n" and "\xC2\xA0" in the first pass and " " in the second,
// leaving "abc". Inner white space is kept.
std::string_view trim_white_space(std::string_view s) {
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view ws : kWhiteSpace) {
            if (s.starts_with(ws)) {
                s.remove_prefix(ws.size());
                trimmed = true;
            }
            if (s.ends_with(ws)) {
                s.remove_suffix(ws.size());
                trimmed = true;
            }
        }
    }
    return s;
}

// Owns a z_stream for raw deflate: window bits -15 mean no zlib or gzip header and a 32 KiB
// window. inflateEnd runs only when the init succeeded, and copying is deleted so it never runs
// twice.
class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&stream_, -15) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

// Raw deflate (no zlib or gzip header), fed 32 KiB at a time, into a buffer that doubles as
// needed up to the cap. Input after the stream's end is ignored.
std::expected<std::string, std::string> inflate_raw(std::string_view input) {
    Inflater inflater;
    if (!inflater.ok()) {
        return std::unexpected(std::string("out of memory"));
    }
    z_stream& zs = inflater.stream();
    std::string out;
    // Starts at four times the input, at least 64 KiB and at most the cap; a 100 KiB input starts
    // with a 400 KiB buffer.
    out.resize(std::min(kMaxInflatedScanBytes, std::max<std::size_t>(64 * 1024, input.size() * 4)));
    std::size_t fed = 0;
    std::size_t produced = 0;
    for (;;) {
        // Refills only once zlib has taken all of the previous chunk, so no input is skipped or
        // fed twice.
        if (zs.avail_in == 0 && fed < input.size()) {
            const std::size_t chunk = std::min(kInflateInputChunk, input.size() - fed);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
            zs.avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        // A full buffer at the cap ends the loop with what was produced, cutting the text off
        // without an error; below the cap the buffer doubles, clamped to the cap.
        if (produced == out.size()) {
            if (produced == kMaxInflatedScanBytes) {
                break;
            }
            out.resize(std::min(kMaxInflatedScanBytes, out.size() * 2));
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(out.size() - produced);
        const int status = inflate(&zs, Z_NO_FLUSH);
        // zlib reports progress through avail_out, so the produced size is recomputed from it
        // after each call.
        produced = out.size() - zs.avail_out;
        if (status == Z_STREAM_END) {
            break;
        }
        if (status == Z_MEM_ERROR) {
            return std::unexpected(std::string("out of memory"));
        }
        // Z_BUF_ERROR only means no progress was possible this call; the loop then supplies more
        // input or room, and the check below ends it once the input is used up.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            return std::unexpected(std::string("corrupt deflate stream"));
        }
        // Room left over with every byte of input taken: the stream stops before its last block.
        if (zs.avail_in == 0 && fed == input.size() && zs.avail_out > 0) {
            return std::unexpected(std::string("incomplete deflate stream"));
        }
    }
    out.resize(produced);
    return out;
}

// [+]digits, at most `max`. Leading zeros are fine; anything else (spaces, an empty text, a sign
// alone, a minus) fails.
bool parse_unsigned(std::string_view s, std::uint64_t max, std::uint64_t& value) {
    // Builds the value digit by digit with overflow checks: "+007" gives 7. A character below '0'
    // wraps to a large unsigned char and fails the digit test. A 21-digit text fails on overflow
    // before the `max` test.
    if (s.starts_with('+')) {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return false;
    }
    std::uint64_t v = 0;
    for (const char c : s) {
        const auto digit = static_cast<unsigned char>(c - '0');
        if (digit > 9 || __builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, digit, &v)) {
            return false;
        }
    }
    if (v > max) {
        return false;
    }
    value = v;
    return true;
}

// Bounds the text by T's own maximum, so a value that would not fit in the field is refused rather
// than truncated.
template <typename T>
bool parse_field(std::string_view s, T& out) {
    std::uint64_t v = 0;
    if (!parse_unsigned(s, std::numeric_limits<T>::max(), v)) {
        return false;
    }
    out = static_cast<T>(v);
    return true;
}

// A negative value may reach 2^31 and a positive one only 2^31 - 1, so "-2147483648" is read and
// "2147483648" is refused. The negation goes through int64 so it cannot overflow. "--1" fails
// inside parse_unsigned.
bool parse_variant(std::string_view s, std::int32_t& out) {
    const bool negative = s.starts_with('-');
    if (negative) {
        s.remove_prefix(1);
        if (s.starts_with('+')) {
            return false;  // "-+1" is not a number
        }
    }
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (!parse_unsigned(s, limit, magnitude)) {
        return false;
    }
    out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
    return true;
}

// The key is "item" or "item:variant": "123:-4" gives item 123 and variant -4, "123" gives variant
// 0, and "123:" fails on the empty variant. Fields are read at indexes 0 to 4.
bool parse_row(std::span<const std::string_view> fields, AuctionRow& row) {
    const std::string_view key = fields[0];
    const std::size_t colon = key.find(':');
    bool ok = parse_field(key.substr(0, colon), row.item_id);
    if (colon == std::string_view::npos) {
        row.variant = 0;
    } else {
        ok = parse_variant(key.substr(colon + 1), row.variant) && ok;
    }
    return ok && parse_field(fields[1], row.count) && parse_field(fields[2], row.buyout) &&
           parse_field(fields[3], row.min_bid) && parse_field(fields[4], row.time_left);
}

// With no fields it returns an empty text, so an empty input fails as "unexpected header " with
// nothing after it.
std::string join_header(std::span<const std::string_view> fields) {
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) joined += ',';
        joined += fields[i];
    }
    return joined;
}

std::expected<std::vector<AuctionRow>, std::string> parse_csv(std::string_view text) {
    CsvReader reader(text);
    const auto header = reader.next();
    if (!header) {
        return std::unexpected(header.error());
    }
    // next() returning false means the text held no record at all, which is checked as an empty
    // header.
    const std::span<const std::string_view> names =
        *header ? reader.fields() : std::span<const std::string_view>{};
    if (const std::string joined = join_header(names); joined != kHeader) {
        return std::unexpected(fmt::format("unexpected header {}", joined));
    }

    // One row a line: reserved whole, since growing by doubling would hold the old and the new
    // array at once, which for a scan at the inflate cap is most of a gigabyte.
    std::vector<AuctionRow> rows;
    // Counts LF bytes, so a text with CR-only line ends reserves nothing and the vector grows as
    // it fills.
    rows.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    // `number` counts records after the header from 1; the reader's own message adds its record
    // index, line and offset.
    for (std::size_t number = 1;; ++number) {
        const auto record = reader.next();
        if (!record) {
            return std::unexpected(fmt::format("row {}: {}", number, record.error()));
        }
        if (!*record) {
            return rows;
        }
        // The reader has held the record to the header's five fields.
        AuctionRow row;
        if (!parse_row(reader.fields(), row)) {
            return std::unexpected(fmt::format("row {}: can't read {}", number, debug_record(reader.fields())));
        }
        rows.push_back(row);
    }
}

}  // namespace

// The encoding must match one of the two names exactly; any other value refuses the scan before
// its data is read.
Result<std::vector<AuctionRow>> decode_scan_data(const ScanRecord& scan) {
    std::expected<std::vector<AuctionRow>, std::string> rows;
    if (scan.encoding == "deflate+base64") {
        auto bytes = decode_base64(trim_white_space(scan.data));
        if (!bytes) {
            return std::unexpected(CoreError::scan(scan.id, fmt::format("bad base64: {}", bytes.error())));
        }
        auto text = inflate_raw(*bytes);
        if (!text) {
            return std::unexpected(CoreError::scan(scan.id, fmt::format("couldn't decompress: {}", text.error())));
        }
        // Asks to release the decoded bytes before parsing, so they are not held alongside the
        // inflated text and the rows.
        bytes->clear();
        bytes->shrink_to_fit();
        rows = parse_csv(*text);
    } else if (scan.encoding == "csv") {
        rows = parse_csv(scan.data);
    } else {
        return std::unexpected(CoreError::scan(scan.id, fmt::format("unknown encoding {}", scan.encoding)));
    }
    if (!rows) {
        return std::unexpected(CoreError::scan(scan.id, std::move(rows.error())));
    }
    return std::move(*rows);
}

}  // namespace qv::core
