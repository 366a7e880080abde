/*
 * Splits text into CSV records one call at a time, skipping a leading byte order mark and empty
 * lines. Unquoted fields are views into the input. Quoted fields are unescaped into a scratch
 * buffer and set by position only once the record is complete, because the buffer may move while
 * it grows. Each record must have as many fields as the first one. A record holding any non-ASCII
 * byte must be valid UTF-8. Errors give the record number, line and byte offset. The views stay
 * valid only until the next call clears the scratch buffer.
 */
#include "scan/csv.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "text/utf8.h"

namespace qv::core {
namespace {

// ORs the bytes together eight at a time; any byte with its high bit set leaves a 0x80 bit in its
// lane of the result.
bool all_ascii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t bits = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        bits |= word;
    }
    for (; n > 0; ++p, --n) {
        bits |= static_cast<unsigned char>(*p);
    }
    return (bits & 0x8080808080808080ULL) == 0;
}

// Only comma, LF and CR end an unquoted field, so a quote inside one is kept as an ordinary byte.
constexpr std::array<bool, 256> kEndsField = [] {
    std::array<bool, 256> table{};
    table[','] = table['\n'] = table['\r'] = true;
    return table;
}();

bool ends_field(char c) { return kEndsField[static_cast<unsigned char>(c)]; }

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
    pos_ = byte_order_mark_length(text_);
}

void CsvReader::read_quoted_field() {
    const std::size_t size = text_.size();
    // The field's text starts at the current end of scratch_, which the record's earlier quoted
    // fields share.
    const std::size_t begin = scratch_.size();
    ++pos_;  // the opening quote
    while (pos_ < size) {
        const char c = text_[pos_];
        if (c == '"') {
            // A doubled quote inside the field stands for one quote.
            if (pos_ + 1 < size && text_[pos_ + 1] == '"') {
                scratch_.push_back('"');
                pos_ += 2;
                continue;
            }
            ++pos_;
            // Whatever follows the closing quote up to the separator belongs to the field.
            while (pos_ < size && !ends_field(text_[pos_])) {
                scratch_.push_back(text_[pos_++]);
            }
            break;
        }
        // Line breaks inside the field are counted so that later records report the right line. A
        // CR counts only when no LF follows, so a CRLF is counted once, at its LF.
        if (c == '\n' || (c == '\r' && (pos_ + 1 >= size || text_[pos_ + 1] != '\n'))) {
            ++line_;
        }
        scratch_.push_back(c);
        ++pos_;
    }
    // Without a closing quote the field takes everything up to the end of the text.
    quoted_.push_back({count_, begin, scratch_.size() - begin});
    // An empty placeholder for now: a later push_back may reallocate scratch_, so the real view is
    // filled in after the record ends.
    add_field({});
}

void CsvReader::add_field(std::string_view field) {
    if (count_ == fields_.size()) {
        // Grows by doubling plus 8 and never shrinks, so entries past count_ may hold views from
        // older records.
        fields_.resize(fields_.size() * 2 + 8);
    }
    fields_[count_++] = field;
}

std::expected<bool, std::string> CsvReader::next() {
    const std::size_t size = text_.size();
    // Empty lines are not records.
    while (pos_ < size && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
        if (text_[pos_] == '\r' && pos_ + 1 < size && text_[pos_ + 1] == '\n') {
            ++pos_;
        }
        ++pos_;
        ++line_;
    }
    if (pos_ >= size) {
        return false;
    }

    const std::size_t record_begin = pos_;
    const std::size_t record_line = line_;
    // The first record is number 0.
    const std::size_t record = records_++;
    count_ = 0;
    quoted_.clear();
    scratch_.clear();
    for (;;) {
        if (pos_ < size && text_[pos_] == '"') {
            read_quoted_field();
        } else {
            const std::size_t begin = pos_;
            while (pos_ < size && !ends_field(text_[pos_])) {
                ++pos_;
            }
            add_field(text_.substr(begin, pos_ - begin));
        }
        // A record that ends at the end of the text needs no line break.
        if (pos_ >= size) {
            break;
        }
        const char c = text_[pos_++];
        if (c == ',') {
            continue;
        }
        // A CRLF ends the record as a single line break.
        if (c == '\r' && pos_ < size && text_[pos_] == '\n') {
            ++pos_;
        }
        ++line_;
        break;
    }
    const std::size_t record_end = pos_;

    for (const Quoted& q : quoted_) {
        fields_[q.field] = std::string_view(scratch_).substr(q.begin, q.size);
    }

    // The first record fixes the field count that every later record must match.
    if (record == 0) {
        expected_fields_ = count_;
    } else if (count_ != expected_fields_) {
        return std::unexpected(fmt::format(
            "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record has {} fields",
            record, record_line, record_begin, count_, expected_fields_));
    }

    // A quoted field holds only bytes of its record, so an all-ASCII record needs no closer look.
    if (!all_ascii(text_.substr(record_begin, record_end - record_begin))) {
        // Any non-ASCII byte in the record sends every field through the UTF-8 check. The first
        // bad field is reported with its index and the position first_invalid_utf8 gives within
        // it.
        for (std::size_t i = 0; i < count_; ++i) {
            const std::size_t bad = first_invalid_utf8(fields_[i]);
            if (bad != std::string_view::npos) {
                return std::unexpected(fmt::format(
                    "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in field {} near byte index {}",
                    record, record_line, i, record_begin, i, bad));
            }
        }
    }
    return true;
}

// Prints the fields in order, each in double quotes. Quote, backslash, newline, CR and tab are
// escaped, other control bytes and DEL become \xNN, and every other byte, non-ASCII included, is
// copied as it is.
std::string debug_record(std::span<const std::string_view> fields) {
    std::string out = "CsvRecord([";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += '"';
        for (const char c : fields[i]) {
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        out += fmt::format("\\x{:02x}", byte);
                    } else {
                        out += c;
                    }
            }
        }
        out += '"';
    }
    out += "])";
    return out;
}

}  // namespace qv::core
