#pragma once
// The reader of the addon's comma-separated scan text. Our own rather than libcsv or the like:
// those report other error texts and follow other rules (trimming, comments, escapes, empty lines).
//
// Rules: "," separates fields; a record ends at LF, CR or CR LF; a field may be enclosed in double
// quotes, inside which "" is one quote and separators and line breaks are part of the field (text
// after the closing quote is kept as it stands, an unclosed quote runs to the end); empty lines are
// skipped; a UTF-8 byte-order mark at the very start is skipped; nothing is trimmed. Every record
// must have as many fields as the first one, and every field must be valid UTF-8.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::core {

class CsvReader {
public:
    // Reads `text` in place: the views of fields() point into it (or into the reader for quoted
    // fields), so it must outlive the reader.
    explicit CsvReader(std::string_view text);

    // Reads the next record. True when one was read, false at the end of the text, or the reader's
    // message (the field-count or the UTF-8 error) for a bad record. The messages give the record's
    // index (the first record is 0), its first line (from 1) and its byte offset from the start of
    // the text, byte-order mark included; the field count is checked before the UTF-8.
    std::expected<bool, std::string> next();

    // The fields of the record that next() read last; valid until the next call.
    std::span<const std::string_view> fields() const { return {fields_.data(), count_}; }

private:
    void read_quoted_field();
    void add_field(std::string_view field);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;     // the line that pos_ lies on, counted from 1
    std::size_t records_ = 0;  // records read so far, the first one included
    std::size_t expected_fields_ = 0;
    // The current record: fields_[0, count_) are its fields. A quoted field is unescaped into
    // scratch_; its view is set once the record is complete, since scratch_ may move while it grows.
    std::vector<std::string_view> fields_;
    std::size_t count_ = 0;
    struct Quoted {
        std::size_t field, begin, size;
    };
    std::vector<Quoted> quoted_;
    std::string scratch_;
};

// The debug listing of a record's fields used in error messages: CsvRecord(["a", "b"]), with
// quotes, backslashes and control characters escaped.
std::string debug_record(std::span<const std::string_view> fields);

}  // namespace qv::core
