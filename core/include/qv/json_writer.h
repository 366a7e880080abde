#pragma once
// The one JSON writer of the core and the program (state.json, the status events): values go
// straight into one output buffer, so a large document never exists a second time as a tree.
// Strings keep every character but the quotation mark, the backslash and the control characters
// as raw UTF-8; those get RFC 8259's escapes. Any thread; one writer per document.

#include <cstdint>
#include <string>
#include <string_view>

#include <qv/json_output_buffer.h>

namespace qv::core::json {

enum class Layout {
    // No whitespace at all.
    compact,
    // Two-space indentation, every member and element on a line of its own, ": " after each
    // key, "{}" and "[]" for empty containers, no line end after the last closing bracket.
    pretty,
};

// The caller keeps the calls well nested (a key before every object member, a value after every
// key); the writer only lays out what it is given.
class Writer {
public:
    explicit Writer(Layout layout = Layout::pretty) : layout_(layout) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    void key(std::string_view name);

    // Texts are written as valid UTF-8 in every case: a byte sequence that is not UTF-8 becomes
    // U+FFFD, since one bad byte would otherwise make the whole document unreadable.
    void string(std::string_view text);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    // The shortest text that reads back to the same double, always with a fraction or an
    // exponent ("5.0", "-0.0", "1e+20") so that it reads back as a floating-point number; a
    // value that is not finite is written as null, which JSON has in place of NaN and infinities.
    void number(double value);
    void boolean(bool value);
    void null();

    std::string_view bytes() const { return out_.view(); }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void new_line();
    void escaped(std::string_view text);

    Layout layout_;
    OutputBuffer out_;
    int depth_ = 0;
    // Whether the innermost open container has no member yet; a value right after a key starts
    // with no separator.
    bool first_ = true;
    bool after_key_ = false;
};

}  // namespace qv::core::json
