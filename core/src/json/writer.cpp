/*
 * Writes JSON text into out_ one piece at a time. Every value method first calls before_value,
 * which adds the comma and, in pretty layout, the line break and indentation; right after a key it
 * adds nothing. open and close keep depth_ and first_, where first_ means the current container
 * has no member yet. Text goes through escaped, which escapes quotes, backslashes and control
 * bytes and repairs invalid UTF-8. Numbers are formatted with to_chars straight into space
 * reserved at the end of out_; non-finite doubles become null.
 */
#include <qv/json_writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/utf8.h"

namespace qv::core::json {
namespace {

// A line end and the indentation of the first 31 levels, appended in one piece.
constexpr std::string_view line_and_indent =
    "\n                                                              ";

// Bytes that a JSON string cannot hold as they are, and bytes that start a multi-byte sequence,
// which need a validity check.
constexpr bool needs_care(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

}  // namespace

// Two spaces per level. Depth 3 needs 6 spaces, so one slice gives "\n" plus 6 blanks. If the
// constant holds fewer blanks than needed, the rest is added in further slices that skip the
// leading "\n".
void Writer::new_line() {
    std::size_t indent = static_cast<std::size_t>(depth_) * 2;
    const std::size_t first = std::min(indent, line_and_indent.size() - 1);
    out_.append(line_and_indent.substr(0, 1 + first));
    indent -= first;
    while (indent > 0) {
        const std::size_t n = std::min(indent, line_and_indent.size() - 1);
        out_.append(line_and_indent.substr(1, n));
        indent -= n;
    }
}

// After a key the value follows the colon directly. At depth 0 nothing comes before a value.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ == 0) return;
    if (!first_) out_.push_back(',');
    first_ = false;
    if (layout_ == Layout::pretty) new_line();
}

void Writer::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
}

void Writer::close(char bracket) {
    // depth_ is lowered before new_line, so the closing bracket is indented one level less than
    // the members. An empty container (first_ still true) closes on the same line, as "[]".
    --depth_;
    // The closed container is now a member of its parent, so the parent is no longer empty.
    if (!first_ && layout_ == Layout::pretty) new_line();
    out_.push_back(bracket);
    first_ = false;
}

// after_key_ makes the following value skip the comma and line break that before_value would
// otherwise write.
void Writer::key(std::string_view name) {
    before_value();
    escaped(name);
    if (layout_ == Layout::pretty) {
        out_.append(": ");
    } else {
        out_.push_back(':');
    }
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    before_value();
    escaped(text);
}

// Unescaped bytes are copied in runs; start marks the first byte not yet written. The first byte
// at or above 0x80 triggers one validity check of all the remaining text. If that passes, later
// high bytes go through unchecked.
void Writer::escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string repaired;
    bool checked = false;
    out_.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_care(c)) continue;
        if (c >= 0x80) {
            if (checked) continue;
            checked = true;
            if (is_valid_utf8(text.substr(i))) continue;
            // Rare: repair the rest once and go on with the repaired copy.
            out_.append(text.substr(start, i - start));
            repaired = to_lossy_utf8(text.substr(i));
            // text now views repaired, which must stay alive until the final append.
            text = repaired;
            start = 0;
            // -1 wraps to 0 at the loop's ++i, so the scan restarts at the repaired copy's first
            // byte. checked stays true, so the repaired bytes are not checked again.
            i = static_cast<std::size_t>(-1);
            continue;
        }
        out_.append(text.substr(start, i - start));
        start = i + 1;
        switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '\b': out_.append("\\b"); break;
            case '\f': out_.append("\\f"); break;
            case '\n': out_.append("\\n"); break;
            case '\r': out_.append("\\r"); break;
            case '\t': out_.append("\\t"); break;
            default: {
                const char sequence[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out_.append({sequence, sizeof sequence});
            }
        }
    }
    // This writes the run after the last escaped byte. Empty text gives "".
    out_.append(text.substr(start));
    out_.push_back('"');
}

void Writer::integer(std::int64_t value) {
    before_value();
    // A 64-bit value needs at most 20 characters, sign included. commit keeps only what to_chars
    // wrote out of the 24 reserved bytes.
    char* p = out_.tail(24);
    out_.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, value).ptr - p));
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    char* p = out_.tail(24);
    out_.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, value).ptr - p));
}

// JSON has no NaN or infinity, so these become null. null() calls before_value itself, so the
// separator is written only once.
void Writer::number(double value) {
    if (!std::isfinite(value)) {
        null();
        return;
    }
    before_value();
    char* p = out_.tail(40);
    // Only 32 of the 40 reserved bytes are offered to to_chars, which leaves room for the ".0"
    // added below.
    char* end = std::to_chars(p, p + 32, value).ptr;
    bool integral_form = true;
    for (const char* q = p; q != end; ++q) {
        if (*q == '.' || *q == 'e') {
            integral_form = false;
            break;
        }
    }
    // When the shortest form has neither '.' nor 'e', ".0" is added so that the number reads back
    // as a fraction: 3.0 is written by to_chars as "3" and becomes "3.0".
    if (integral_form) {
        *end++ = '.';
        *end++ = '0';
    }
    out_.commit(static_cast<std::size_t>(end - p));
}

void Writer::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
}

void Writer::null() {
    before_value();
    out_.append("null");
}

}  // namespace qv::core::json
