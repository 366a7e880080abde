/*
 * Parses without recursion: run() loops over three states, and open_ holds one byte per container
 * still open, so deep nesting costs only memory. Each value goes to the handler as soon as it is
 * read, and strings are built in one reused buffer_. A fault first steps p_ past the offending
 * byte, then records message and offset in failure_, which the bool helpers leave for run() to
 * return; a handler returning false ends the parse with an empty message.
 */
#pragma once
// A strict JSON parser (RFC 8259) that hands what it reads to an event handler, one value at a
// time, with events much like those of nlohmann's SAX interface.
//
// Hand-written because nlohmann's own SAX parser spends most of its time in a per-character
// reader that keeps every token's text for its messages: reading state.json through it was
// barely twice as fast as building nlohmann's tree, and the file is read at every start. This
// one works on the bytes in place and copies a string only once.
//
// Numbers follow nlohmann's split: an integer without fraction or exponent is unsigned when it
// is not negative and fits 64 bits, signed when it is negative and fits 64 bits, else a double.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace qv::core::json {

struct ParseResult {
    bool ok = true;
    // The bytes read up to and including the one where the parse stopped.
    std::size_t offset = 0;
    // The fault in the text; empty when the handler stopped the parse.
    std::string_view message;
};

// Handler: bool null(), boolean(bool), number_integer(int64_t), number_unsigned(uint64_t),
// number_float(double), string(std::string&), start_object(), key(std::string&), end_object(),
// start_array(), end_array(); each returns false to stop. The strings may be moved from.
template <class Handler>
class Parser {
public:
    Parser(std::string_view text, Handler& handler)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), handler_(handler) {}

    ParseResult run() {
        p_ += byte_order_mark_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        // value: a value must come next; key: inside an object, a quoted key must come next;
        // after_value: a value has just ended and a comma, a closer or the end of the text must
        // follow.
        enum class Next { value, key, after_value };
        Next next = Next::value;
        for (;;) {
            switch (next) {
                case Next::value: {
                    skip_space();
                    if (p_ == end_) return fault("EOF while parsing a value");
                    switch (*p_) {
                        case '{':
                            ++p_;
                            if (!handler_.start_object()) return stopped();
                            skip_space();
                            // An empty object is closed right here, without a push, so the key
                            // state is entered only where at least one key must follow.
                            if (p_ != end_ && *p_ == '}') {
                                ++p_;
                                if (!handler_.end_object()) return stopped();
                                next = Next::after_value;
                            } else {
                                open_.push_back('{');
                                next = Next::key;
                                // Marks that no comma has been read in this object yet, which
                                // decides the wording of the error at a stray `}`.
                                first_key_ = true;
                            }
                            continue;
                        case '[':
                            ++p_;
                            if (!handler_.start_array()) return stopped();
                            skip_space();
                            if (p_ != end_ && *p_ == ']') {
                                ++p_;
                                if (!handler_.end_array()) return stopped();
                                next = Next::after_value;
                            } else {
                                open_.push_back('[');
                                next = Next::value;
                            }
                            continue;
                        case '"':
                            ++p_;
                            if (!read_string()) return failure_;
                            // The handler may move buffer_ out; the next string refills it with
                            // assign, so a moved-from buffer does no harm.
                            if (!handler_.string(buffer_)) return stopped();
                            break;
                        case 't':
                            if (!literal("true")) return failure_;
                            if (!handler_.boolean(true)) return stopped();
                            break;
                        case 'f':
                            if (!literal("false")) return failure_;
                            if (!handler_.boolean(false)) return stopped();
                            break;
                        case 'n':
                            if (!literal("null")) return failure_;
                            if (!handler_.null()) return stopped();
                            break;
                        default:
                            // Only `-` or a digit starts a number, so forms such as `+1` or `.5`
                            // end at expected value.
                            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                                if (!read_number()) return failure_;
                                break;
                            }
                            // The offending byte is stepped over first so the reported offset
                            // includes it, as ParseResult promises; the faults below do the same.
                            ++p_;
                            return fault("expected value");
                    }
                    next = Next::after_value;
                    continue;
                }
                case Next::key: {
                    skip_space();
                    if (p_ == end_) return fault("EOF while parsing an object");
                    if (*p_ != '"') {
                        const bool closing = *p_ == '}';
                        ++p_;
                        // Entered with first_key_ false only after a comma, so `{"a":1,}` reports
                        // a trailing comma; any other non-quote byte is a bad key.
                        return fault(closing && !first_key_ ? "trailing comma" : "key must be a string");
                    }
                    ++p_;
                    if (!read_string()) return failure_;
                    if (!handler_.key(buffer_)) return stopped();
                    skip_space();
                    if (p_ == end_) return fault("EOF while parsing an object");
                    // The post-increment consumes the byte before the check, so the offset of the
                    // error includes it.
                    if (*p_++ != ':') return fault("expected `:`");
                    next = Next::value;
                    continue;
                }
                case Next::after_value: {
                    // With no container open the root value is complete: only whitespace may
                    // follow, and success reports every byte as read.
                    if (open_.empty()) {
                        skip_space();
                        if (p_ != end_) {
                            ++p_;
                            return fault("trailing characters");
                        }
                        return {true, static_cast<std::size_t>(p_ - begin_), {}};
                    }
                    skip_space();
                    const bool object = open_.back() == '{';
                    if (p_ == end_) return fault(object ? "EOF while parsing an object" : "EOF while parsing a list");
                    const char c = *p_++;
                    if (c == ',') {
                        if (object) {
                            next = Next::key;
                            first_key_ = false;
                        } else {
                            // An array comma looks ahead for `]` to name a trailing comma, as in
                            // `[1,]`; objects catch the same case in the key state.
                            skip_space();
                            if (p_ != end_ && *p_ == ']') {
                                ++p_;
                                return fault("trailing comma");
                            }
                            next = Next::value;
                        }
                        continue;
                    }
                    if (c == (object ? '}' : ']')) {
                        // A closed container is itself a finished value of the one around it, so
                        // the state stays after_value.
                        open_.pop_back();
                        if (!(object ? handler_.end_object() : handler_.end_array())) return stopped();
                        continue;
                    }
                    return fault(object ? "expected `,` or `}`" : "expected `,` or `]`");
                }
            }
        }
    }

private:
    ParseResult fault(std::string_view message) {
        failure_ = {false, static_cast<std::size_t>(p_ - begin_), message};
        return failure_;
    }
    // An empty message is what the reader uses to tell a handler stop from a syntax fault.
    ParseResult stopped() { return fault({}); }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Checks the word from its first letter; `tru` at the end gives the EOF message, and what
    // follows a whole word is left to after_value, so `truex` fails there.
    bool literal(std::string_view word) {
        for (const char c : word) {
            if (p_ == end_) return fault("EOF while parsing a value"), false;
            if (*p_++ != c) return fault("expected value"), false;
        }
        return true;
    }

    // ASCII from space upward except quote and backslash: bytes that can be copied into the string
    // unchanged.
    static constexpr bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

    // After the opening quote; leaves the text in buffer_ and p_ after the closing quote.
    bool read_string() {
        const char* start = p_;
        while (p_ != end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
        // A string of only such bytes is copied once, straight from the input.
        if (p_ != end_ && *p_ == '"') {
            buffer_.assign(start, p_);
            ++p_;
            return true;
        }
        // Otherwise the plain prefix is kept and the loop below appends escapes, UTF-8 sequences
        // and further plain runs.
        buffer_.assign(start, p_);
        for (;;) {
            if (p_ == end_) return fault("EOF while parsing a string"), false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                ++p_;
                if (!read_escape()) return false;
            } else if (c < 0x20) {
                ++p_;
                return fault("control character (\\u0000-\\u001F) found while parsing a string"), false;
            } else if (c >= 0x80) {
                // Bytes of 0x80 and above are only taken as whole checked UTF-8 sequences.
                const std::size_t n = utf8_sequence();
                if (n == 0) return fault("invalid UTF-8"), false;
                buffer_.append(p_, n);
                p_ += n;
            } else {
                const char* run = p_;
                while (p_ != end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
                buffer_.append(run, p_);
            }
        }
    }

    // The length of the valid UTF-8 sequence at p_, or 0 after moving p_ past what the error
    // names: an invalid first byte, a sequence cut off by the end, or up to the bad byte.
    std::size_t utf8_sequence() {
        const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        std::size_t bad;
        const std::size_t n = utf8_sequence_length(rest, bad);
        // When bad reaches the end of the rest, or the lead byte itself is invalid, p_ moves by
        // bad; otherwise by one more, so the reported offset includes the byte at index bad.
        if (n == 0) p_ += bad == rest.size() || !utf8_lead_is_valid(static_cast<unsigned char>(*p_)) ? bad : bad + 1;
        return n;
    }

    // Reads exactly four hex digits of either case, most significant first: `00e9` gives 0xE9.
    bool read_hex4(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return fault("EOF while parsing a string"), false;
            const char c = *p_++;
            std::uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return fault("invalid escape"), false;
            }
            value = value * 16 + digit;
        }
        return true;
    }

    // After the backslash.
    bool read_escape() {
        if (p_ == end_) return fault("EOF while parsing a string"), false;
        const char c = *p_++;
        switch (c) {
            case '"': buffer_.push_back('"'); return true;
            case '\\': buffer_.push_back('\\'); return true;
            case '/': buffer_.push_back('/'); return true;
            case 'b': buffer_.push_back('\b'); return true;
            case 'f': buffer_.push_back('\f'); return true;
            case 'n': buffer_.push_back('\n'); return true;
            case 'r': buffer_.push_back('\r'); return true;
            case 't': buffer_.push_back('\t'); return true;
            case 'u': break;
            default: return fault("invalid escape"), false;
        }
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fault("lone trailing surrogate in hex escape"), false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                return fault("lone leading surrogate in hex escape"), false;
            }
            p_ += 2;
            std::uint32_t low;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fault("lone leading surrogate in hex escape"), false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(buffer_, cp);
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Scans the whole number first, keeping what decides its kind: the integer part's value and
    // digit count, whether it overflowed 64 bits, and whether a fraction or exponent appeared.
    bool read_number() {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fault("EOF while parsing a value"), false;
        if (!digit(*p_)) {
            ++p_;
            return fault("invalid number"), false;
        }
        std::uint64_t magnitude = 0;
        bool overflow = false;
        const char* int_start = p_;
        // A leading zero takes no more digits, so in `01` the `1` is left behind and fails in the
        // after_value state.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && digit(*p_)) {
                const auto d = static_cast<std::uint64_t>(*p_ - '0');
                // For 18446744073709551616 the last step has magnitude 1844674407370955161, above
                // (max - 6) / 10 = 1844674407370955160. magnitude keeps wrapping afterwards, so
                // each later use also checks overflow.
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
                magnitude = magnitude * 10 + d;
                ++p_;
            }
        }
        const std::size_t int_digits = static_cast<std::size_t>(p_ - int_start);
        bool integral = true;
        // Zeros between the point and the first nonzero fraction digit; used only to place a value
        // that from_chars reports out of range.
        std::size_t leading_fraction_zeros = 0;
        bool nonzero_fraction = false;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_) return fault("EOF while parsing a value"), false;
            if (!digit(*p_)) {
                ++p_;
                return fault("invalid number"), false;
            }
            while (p_ != end_ && digit(*p_)) {
                if (*p_ != '0') nonzero_fraction = true;
                if (!nonzero_fraction) ++leading_fraction_zeros;
                ++p_;
            }
        }
        std::int64_t exponent = 0;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            bool exponent_negative = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) exponent_negative = *p_++ == '-';
            if (p_ == end_) return fault("EOF while parsing a value"), false;
            if (!digit(*p_)) {
                ++p_;
                return fault("invalid number"), false;
            }
            while (p_ != end_ && digit(*p_)) {
                // Growth stops once the exponent reaches 1e9, keeping it below 1e10 and far from
                // int64 overflow; the remaining digits are still consumed.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');
                ++p_;
            }
            if (exponent_negative) exponent = -exponent;
        }
        // An integer with no fraction or exponent: non-negative ones go out unsigned, while `-0`
        // arrives as number_integer(0).
        if (integral && !overflow) {
            if (!negative) return handler_.number_unsigned(magnitude) || stopped_false();
            // Negative magnitudes up to 2^63 fit; 2^63 itself becomes INT64_MIN directly, since
            // its negation cannot be formed in int64, and -9223372036854775809 falls through to
            // double.
            if (magnitude <= std::uint64_t{1} << 63) {
                const auto value = magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                                        : -static_cast<std::int64_t>(magnitude);
                return handler_.number_integer(value) || stopped_false();
            }
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, p_, value);
        if (error == std::errc::result_out_of_range) {
            // Too large or too small for a double; a too small one reads as zero.
            const bool zero_digits = magnitude == 0 && !overflow && !nonzero_fraction;
            // scale is the decimal exponent of the first significant digit: for `1e400` it is 0 +
            // 400; for `0.001e-400` the integer part is a lone zero, so -2 - 1 - 400 = -403.
            // Positive means too large; otherwise the value becomes a zero of the number's sign.
            const std::int64_t scale = int_digits > 1 || magnitude != 0 || overflow
                                           ? static_cast<std::int64_t>(int_digits) - 1 + exponent
                                           : -static_cast<std::int64_t>(leading_fraction_zeros) - 1 + exponent;
            if (!zero_digits && scale > 0) return fault("number out of range"), false;
            value = negative ? -0.0 : 0.0;
        } else if (error != std::errc() || end != p_) {
            return fault("invalid number"), false;
        }
        return handler_.number_float(value) || stopped_false();
    }

    // Lets `handler_.x(v) || stopped_false()` record a handler stop and still yield false to the
    // caller.
    bool stopped_false() {
        stopped();
        return false;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Handler& handler_;
    std::string buffer_;
    std::vector<char> open_;
    // Set true when an object's first key is due and false after each comma in an object; only
    // read in the key state.
    bool first_key_ = false;
    ParseResult failure_;
};

template <class Handler>
ParseResult parse(std::string_view text, Handler& handler) {
    return Parser<Handler>(text, handler).run();
}

}  // namespace qv::core::json
