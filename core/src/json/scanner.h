#pragma once
// A pull reader over JSON text for the price data. It walks the bytes in place (no copy of the
// input, no tree), checks the whole grammar including UTF-8 inside strings, and hands numbers
// back as their text with what the readers need to convert them. Neither nlohmann's SAX reader
// (barely faster than python's json module on a price file) nor simdjson (a padded copy of the
// input plus an index of four bytes per token, and the values it skips go unchecked) meets the
// price file's speed and memory bounds, hence this one.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::core {

struct JsonNumber {
    std::string_view text;
    bool negative = false;
    // No fraction and no exponent.
    bool integer = false;
    // For an integer: whether its magnitude fits 64 bits, and the magnitude.
    bool fits = false;
    std::uint64_t magnitude = 0;

    // The number as the nearest double; beyond the double range it is an infinity, below it zero.
    double to_double() const;
};

class JsonScanner {
public:
    // Unlike the other readers (text/utf8.h), a byte-order mark is bad JSON here: a price file
    // that starts with one is refused like any other broken file.
    explicit JsonScanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    const char* position() const { return p_; }
    void seek(const char* at) { p_ = at; }

    void skip_ws() {
        const char* q = p_;
        while (q != end_ && (*q == ' ' || *q == '\n' || *q == '\r' || *q == '\t')) ++q;
        p_ = q;
    }
    // The next byte after white space, or '\0' at the end of the input.
    char peek() {
        skip_ws();
        return p_ == end_ ? '\0' : *p_;
    }
    bool at_end() {
        skip_ws();
        return p_ == end_;
    }

    // At a '"'. `out` views the decoded text: the input itself when there is no escape, else
    // `scratch`.
    bool read_string(std::string_view& out, std::string& scratch);
    // At a '"'. Checks the string without decoding it.
    bool skip_string();
    // At a '-' or a digit.
    bool read_number(JsonNumber& out);
    // At any value: checks it whole and moves past it. Nesting depth costs no stack.
    bool skip_value();
    // After white space: "true", "false" or "null".
    bool skip_literal();

    // Walks an array at its '['; `element(index)` is called with the scanner at each element and
    // must consume it.
    template <typename F>
    bool for_each_element(F&& element);
    // Walks an object at its '{'; `member(key)` is called with the scanner at each value and must
    // consume it.
    template <typename F>
    bool for_each_member(F&& member);

    // Records the first error (at the current position) and gives false.
    bool fail(std::string message);
    bool fail_at(const char* at, std::string message);
    bool failed() const { return !error_.empty(); }
    // "{message} at line {} column {}".
    std::string error_text() const;

private:
    bool expect_value_start() {
        const char c = peek();
        if (c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
            c == 'n')
            return true;
        return fail(p_ == end_ ? "unexpected end of input" : "expected a value");
    }
    bool scan_string(std::string* decoded);
    bool utf8_sequence();
    bool escape(std::string* decoded);

    const char* begin_;
    const char* p_;
    const char* end_;
    std::string error_;
    const char* error_at_ = nullptr;
    std::vector<char> skip_stack_;
};

template <typename F>
bool JsonScanner::for_each_element(F&& element) {
    ++p_;  // '['
    if (peek() == ']') {
        ++p_;
        return true;
    }
    for (std::size_t index = 0;; ++index) {
        if (!expect_value_start()) return false;
        if (!element(index)) return false;
        const char c = peek();
        if (c == ',') {
            ++p_;
            continue;
        }
        if (c == ']') {
            ++p_;
            return true;
        }
        return fail(p_ == end_ ? "unexpected end of input in an array" : "expected `,` or `]`");
    }
}

template <typename F>
bool JsonScanner::for_each_member(F&& member) {
    ++p_;  // '{'
    if (peek() == '}') {
        ++p_;
        return true;
    }
    std::string scratch;
    for (;;) {
        if (peek() != '"') return fail(p_ == end_ ? "unexpected end of input in an object" : "expected a key");
        std::string_view key;
        if (!read_string(key, scratch)) return false;
        if (peek() != ':') return fail(p_ == end_ ? "unexpected end of input in an object" : "expected `:`");
        ++p_;
        if (!expect_value_start()) return false;
        if (!member(key)) return false;
        const char c = peek();
        if (c == ',') {
            ++p_;
            continue;
        }
        if (c == '}') {
            ++p_;
            return true;
        }
        return fail(p_ == end_ ? "unexpected end of input in an object" : "expected `,` or `}`");
    }
}

}  // namespace qv::core
