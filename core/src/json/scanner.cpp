/*
 * Implements the out-of-line parts of JsonScanner: checking and measuring numbers, literals and
 * strings, decoding escapes, skipping whole values, and turning the first recorded error into a
 * positioned text. Every method advances the shared cursor p_ over the input in place and reports
 * failure through fail_at, which keeps only the first message and where it happened. Callers must
 * place the cursor at the value's first byte before calling: a '-' or digit for read_number, a '"'
 * for the string methods. skip_value keeps its open brackets in skip_stack_ rather than recursing,
 * so deep nesting grows a vector, not the call stack.
 */
#include "json/scanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "text/utf8.h"

namespace qv::core {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// from_chars gives the exact nearest double whenever it can; only a result_out_of_range error
// falls through to the estimate below.
double JsonNumber::to_double() const {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc::result_out_of_range) return value;

    // Out of the double range: decide between an infinity and a zero from the decimal exponent of
    // the leading digit.
    std::string_view t = text;
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    const auto int_end = t.find_first_of(".eE");
    const std::string_view int_part = t.substr(0, int_end);
    std::int64_t decimal_exponent = 0;
    // The estimate counts integer digits, not the exact power of ten, because only the sign of the
    // total matters: "123e400" gives 3 + 400 = 403, which is positive and so infinity;
    // "0.0001e-400" gives -3 from the three leading fraction zeros, then -400, which is negative
    // and so zero.
    if (int_part != "0") {
        decimal_exponent = static_cast<std::int64_t>(int_part.size());
    } else if (int_end != std::string_view::npos && t[int_end] == '.') {
        const auto frac = t.substr(int_end + 1);
        decimal_exponent = -static_cast<std::int64_t>(frac.find_first_not_of('0'));
    }
    const auto e = t.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view digits = t.substr(e + 1);
        bool minus = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            minus = digits.front() == '-';
            digits.remove_prefix(1);
        }
        std::int64_t exponent = 0;
        // The cap keeps an exponent written with many digits from overflowing the int64 while
        // still leaving it far beyond the double range.
        for (const char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
        decimal_exponent += minus ? -exponent : exponent;
    }
    const double result = decimal_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -result : result;
}

bool JsonScanner::fail(std::string message) { return fail_at(p_, std::move(message)); }

bool JsonScanner::fail_at(const char* at, std::string message) {
    if (error_.empty()) {
        error_ = std::move(message);
        error_at_ = at;
    }
    return false;
}

// With no recorded error the current cursor is used. The line is one plus the newlines before the
// position, and the column counts bytes, not characters, from the line start, starting at 1.
std::string JsonScanner::error_text() const {
    const char* at = error_at_ ? error_at_ : p_;
    const auto line = 1 + std::count(begin_, at, '\n');
    const char* line_start = at;
    while (line_start != begin_ && line_start[-1] != '\n') --line_start;
    return fmt::format("{} at line {} column {}", error_, line, at - line_start + 1);
}

// Rejects "-", "012" and "1." and "1e", each at the offending byte, and leaves p_ unchanged on
// failure.
bool JsonScanner::read_number(JsonNumber& out) {
    // A local cursor: the member would be stored back on every digit.
    const char* q = p_;
    const char* const end = end_;
    out = JsonNumber{};
    if (q != end && *q == '-') {
        out.negative = true;
        ++q;
    }
    const char* digits = q;
    while (q != end && is_digit(*q)) ++q;
    const auto count = static_cast<std::size_t>(q - digits);
    if (count == 0) return fail_at(q, "invalid number");
    if (*digits == '0' && count > 1) return fail_at(digits, "invalid number: leading zero");
    // Nineteen digits always fit 64 bits; only longer runs need the overflow checks.
    std::uint64_t m = 0;
    bool overflow = false;
    // Nineteen nines, 9999999999999999999, is below 2^64 - 1 = 18446744073709551615, so the first
    // pass needs no check. For "18446744073709551616", the twentieth digit gives
    // 18446744073709551610 after the multiply, and adding 6 overflows, so fits ends up false.
    const std::size_t safe = std::min<std::size_t>(count, 19);
    for (std::size_t i = 0; i < safe; ++i) m = m * 10 + static_cast<std::uint64_t>(digits[i] - '0');
    for (std::size_t i = safe; i < count && !overflow; ++i)
        overflow = __builtin_mul_overflow(m, 10u, &m) ||
                   __builtin_add_overflow(m, static_cast<std::uint64_t>(digits[i] - '0'), &m);
    out.integer = true;
    if (q != end && *q == '.') {
        ++q;
        if (q == end || !is_digit(*q)) return fail_at(q, "invalid number");
        while (q != end && is_digit(*q)) ++q;
        out.integer = false;
    }
    if (q != end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q != end && (*q == '+' || *q == '-')) ++q;
        if (q == end || !is_digit(*q)) return fail_at(q, "invalid number");
        while (q != end && is_digit(*q)) ++q;
        out.integer = false;
    }
    // A fraction or an exponent makes the number non-integer even when it holds a whole value,
    // such as "1.0" or "1e2". In that case magnitude is 0 and readers must convert through text.
    out.fits = out.integer && !overflow;
    out.magnitude = out.fits ? m : 0;
    out.text = std::string_view(p_, static_cast<std::size_t>(q - p_));
    p_ = q;
    return true;
}

// Only the word itself is matched: for "nullx" the cursor stops at 'x', and the caller's next
// check rejects it.
bool JsonScanner::skip_literal() {
    const auto rest = static_cast<std::size_t>(end_ - p_);
    for (const std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if (rest >= word.size() && std::string_view(p_, word.size()) == word) {
            p_ += word.size();
            return true;
        }
    }
    return fail("expected a value");
}

// A length of zero means the bytes at p_ do not begin a valid UTF-8 sequence. A valid sequence is
// stepped over whole.
bool JsonScanner::utf8_sequence() {
    std::size_t bad;
    const std::size_t length = utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), bad);
    if (length == 0) return fail("invalid UTF-8 in a string");
    p_ += length;
    return true;
}

// Entered at the backslash. Errors point back at the backslash through `at`, while p_ may already
// be past it. With decoded null, the escape is only checked.
bool JsonScanner::escape(std::string* decoded) {
    const char* at = p_;
    ++p_;  // the backslash
    if (p_ == end_) return fail("unexpected end of input in a string");
    const char c = *p_++;
    char plain = 0;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return fail_at(at, "invalid escape");
    }
    if (plain) {
        if (decoded) *decoded += plain;
        return true;
    }
    auto hex4 = [&](std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(p_[i]);
            if (h < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp)) return fail_at(at, "invalid \\u escape");
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(at, "lone surrogate in a \\u escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        std::uint32_t low = 0;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail_at(at, "lone surrogate in a \\u escape");
        p_ += 2;
        if (!hex4(low)) return fail_at(at, "invalid \\u escape");
        if (low < 0xDC00 || low > 0xDFFF) return fail_at(at, "lone surrogate in a \\u escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (decoded) append_utf8(*decoded, cp);
    return true;
}

// The inner loop takes runs of printable ASCII in one append. It stops at a quote, a backslash, a
// control byte or a byte of 0x80 or above, and each of these is handled one at a time below.
bool JsonScanner::scan_string(std::string* decoded) {
    ++p_;  // the opening quote
    for (;;) {
        const char* run = p_;
        const char* q = p_;
        while (q != end_) {
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++q;
        }
        p_ = q;
        if (decoded) decoded->append(run, p_);
        if (p_ == end_) return fail("unexpected end of input in a string");
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            return true;
        }
        if (c == '\\') {
            if (!escape(decoded)) return false;
        } else if (c < 0x20) {
            return fail("control character in a string");
        } else {
            const char* sequence = p_;
            if (!utf8_sequence()) return false;
            if (decoded) decoded->append(sequence, p_);
        }
    }
}

bool JsonScanner::skip_string() { return scan_string(nullptr); }

// The first pass only validates. A string with no backslash is returned as a view of the input
// between the quotes. Otherwise a second, decoding pass rescans the same bytes into scratch and
// cannot fail, since they were already checked. out then stays valid only while scratch is left
// unchanged.
bool JsonScanner::read_string(std::string_view& out, std::string& scratch) {
    const char* start = p_;
    if (!scan_string(nullptr)) return false;
    const std::string_view raw(start + 1, static_cast<std::size_t>(p_ - start - 2));
    if (raw.find('\\') == std::string_view::npos) {
        out = raw;
        return true;
    }
    const char* after = p_;
    p_ = start;
    scratch.clear();
    scan_string(&scratch);
    p_ = after;
    out = scratch;
    return true;
}

bool JsonScanner::skip_value() {
    skip_stack_.clear();
    // Consumes a key and its colon. It is needed both right after '{' and after each comma inside
    // an object.
    auto member_key = [this] {
        if (peek() != '"') return fail(p_ == end_ ? "unexpected end of input in an object" : "expected a key");
        if (!skip_string()) return false;
        if (peek() != ':') return fail(p_ == end_ ? "unexpected end of input in an object" : "expected `:`");
        ++p_;
        return true;
    };
    for (;;) {
        if (!expect_value_start()) return false;
        const char c = *p_;
        if (c == '{' || c == '[') {
            ++p_;
            const char close = c == '{' ? '}' : ']';
            // An empty container is finished at once and falls through to the closing loop as a
            // completed value.
            if (peek() == close) {
                ++p_;
            } else {
                skip_stack_.push_back(c);
                if (c == '{' && !member_key()) return false;
                continue;
            }
        } else if (c == '"') {
            if (!skip_string()) return false;
        } else if (c == '-' || is_digit(c)) {
            JsonNumber number;
            if (!read_number(number)) return false;
        } else if (!skip_literal()) {
            return false;
        }
        // A value ended: close what it ended, or move on to the next element or member.
        for (;;) {
            // A closing bracket pops its container, which then counts as a finished value of its
            // parent, so the loop checks the parent next. An empty stack means the outermost value
            // is complete.
            if (skip_stack_.empty()) return true;
            const bool object = skip_stack_.back() == '{';
            const char d = peek();
            if (d == ',') {
                ++p_;
                if (object && !member_key()) return false;
                break;
            }
            if (d == (object ? '}' : ']')) {
                ++p_;
                skip_stack_.pop_back();
                continue;
            }
            if (p_ == end_) return fail("unexpected end of input");
            return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
        }
    }
}

}  // namespace qv::core
