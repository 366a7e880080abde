#include "prices/data_lua.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include <sys/mman.h>

#include <fmt/format.h>

#include "prices/market_key.h"
#include "prices/item_key.h"

namespace qv::core {
namespace {

// The largest double in fixed notation: 309 digits, a point and two more, and a sign.
constexpr std::size_t max_sold_per_day = 313;

static_assert(std::endian::native == std::endian::little, "digits are stored as whole little-endian words");

// Every write below may store up to this many bytes past the end of what it writes: whole 8-byte
// words are stored and the pointer moved on by the length that counts.
constexpr std::size_t slack = 16;

void store8(char* out, std::uint64_t bytes) { std::memcpy(out, &bytes, sizeof bytes); }

// The two digits of every value below 100 as byte values 0 to 9, the first in the low byte.
constexpr std::array<std::uint16_t, 100> digit_pairs = [] {
    std::array<std::uint16_t, 100> pairs{};
    for (unsigned i = 0; i < 100; ++i) pairs[i] = static_cast<std::uint16_t>(i / 10 | (i % 10) << 8);
    return pairs;
}();

// The eight decimal digits of a value below 10^8 as byte values 0 to 9, the first digit in the
// lowest byte (so in the first memory byte on a little-endian machine): two short divisions by
// multiplication and four look-ups, with no chain of dependent steps longer than that.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t value) {
    const std::uint64_t high = (value * 109951163) >> 40;  // value / 10000, exact below 10^8
    const std::uint64_t low = value - high * 10000;
    const std::uint64_t high_hundreds = (high * 5243) >> 19;  // / 100, exact below 10^4
    const std::uint64_t low_hundreds = (low * 5243) >> 19;
    return std::uint64_t{digit_pairs[high_hundreds]} | std::uint64_t{digit_pairs[high - high_hundreds * 100]} << 16 |
           std::uint64_t{digit_pairs[low_hundreds]} << 32 | std::uint64_t{digit_pairs[low - low_hundreds * 100]} << 48;
}

// Up to eight digits without leading zeros (a single "0" for zero).
char* write_small(char* out, std::uint64_t value) {
    const std::uint64_t digits = eight_digits(value);
    // The leading zero digits are the low zero bytes; the last digit always counts.
    const int zeros = std::countr_zero(digits | (std::uint64_t{1} << 56)) >> 3;
    store8(out, (digits + 0x3030303030303030u) >> (8 * zeros));
    return out + 8 - zeros;
}

char* write_decimal(char* out, std::uint64_t value) {
    if (value < 100'000'000) [[likely]]
        return write_small(out, value);
    // Prices of many thousands of gold and odd ids: the high part, then eight digits each.
    const std::uint64_t low = value % 100'000'000;
    value /= 100'000'000;
    if (value < 100'000'000) {
        out = write_small(out, value);
    } else {
        out = write_small(out, value / 100'000'000);
        store8(out, eight_digits(value % 100'000'000) + 0x3030303030303030u);
        out += 8;
    }
    store8(out, eight_digits(low) + 0x3030303030303030u);
    return out + 8;
}

// An absent field is written as nothing: the digits are stored anyway and not counted.
char* write_unsigned(char* out, const std::optional<std::uint64_t>& value) {
    char* end = write_decimal(out, value.value_or(0));
    return value ? end : out;
}

// Whole cents as the integer part, then ".d" or ".dd" without trailing zeros; all three bytes of
// the point and its digits are stored and only those that count kept.
char* write_cents(char* out, std::uint64_t cents) {
    out = write_decimal(out, cents / 100);
    const auto rest = static_cast<unsigned>(cents % 100);
    const unsigned tens = rest / 10;
    const unsigned ones = rest % 10;
    out[0] = '.';
    out[1] = static_cast<char>('0' + tens);
    out[2] = static_cast<char>('0' + ones);
    return out + (rest == 0 ? 0 : ones == 0 ? 2 : 3);
}

// Fixed-point with two digits, rounded from the float's exact value (ties to even); trailing
// zeros and then a trailing point removed. to_chars, unlike printf, ignores the locale's
// decimal point.
char* write_sold_per_day(char* out, double value) {
    // value * 100 in double is within one unit in its last place of the exact product, so away
    // from the halfway points it rounds to the same cents; only values that close to a tie take
    // the exact (and much slower) conversion.
    // A negative zero compares equal to zero but is written "-0": signbit, not >= 0, keeps it
    // (and every negative value) on the exact path.
    if (!std::signbit(value) && value < 1e13) [[likely]] {
        const double scaled = value * 100.0;
        // Truncation is the floor here and, unlike std::floor without SSE4.1, no library call;
        // the signed conversions are single instructions, the unsigned ones are not.
        const auto whole = static_cast<std::int64_t>(scaled);
        const double fraction = scaled - static_cast<double>(whole);
        if (std::fabs(fraction - 0.5) > scaled * 4.5e-16) [[likely]]
            return write_cents(out, static_cast<std::uint64_t>(whole + (fraction > 0.5 ? 1 : 0)));
    }
    char* stop = std::to_chars(out, out + max_sold_per_day, value, std::chars_format::fixed, 2).ptr;
    while (stop != out && stop[-1] == '0') --stop;
    while (stop != out && stop[-1] == '.') --stop;
    if (stop == out) *stop++ = '0';
    return stop;
}

// The longest row line apart from its key: three 20-digit integers, four commas, the line end
// and the longest sold_per_day.
constexpr std::size_t max_row_numbers = 3 * 20 + 5 + max_sold_per_day;

std::uint64_t load8(const char* in) {
    std::uint64_t bytes;
    std::memcpy(&bytes, in, sizeof bytes);
    return bytes;
}

std::uint64_t load4(const char* in) {
    std::uint32_t bytes;
    std::memcpy(&bytes, in, sizeof bytes);
    return bytes;
}

constexpr std::uint64_t each_byte(std::uint8_t byte) { return 0x0101010101010101u * byte; }

// The top bit of every byte of the word that is not a decimal digit.
std::uint64_t non_digits(std::uint64_t word) {
    const std::uint64_t offset = word ^ each_byte('0');  // digits become 0..9
    return (((offset & each_byte(0x7F)) + each_byte(0x76)) | offset) & each_byte(0x80);
}

// The top bit of every byte of the word that is a colon.
std::uint64_t colons(std::uint64_t word) {
    const std::uint64_t other = word ^ each_byte(':');  // colons become 0
    return ~(((other & each_byte(0x7F)) + each_byte(0x7F)) | other) & each_byte(0x80);
}

// Copies the key and tells whether it is an item key. Nearly every key is a plain id, or an id, a
// colon and a variant, each of at most nine digits (so within range) and sixteen bytes in all:
// those are loaded as two words, never reading outside the key, and judged a word at a time.
// Anything else takes the full rule.
bool copy_item_key(char* out, std::string_view key) {
    const char* in = key.data();
    const std::size_t size = key.size();
    if (size - 1 >= 16) [[unlikely]] {
        if (!key.empty()) std::memcpy(out, in, size);
        return is_item_key(key);
    }
    // The key's bytes in order, zero past its end: overlapping loads are merged.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (size >= 8) {
        first = load8(in);
        // A key of exactly eight bytes has no second word (and a shift by 64 is undefined).
        second = size > 8 ? load8(in + size - 8) >> (8 * (16 - size)) : 0;
        store8(out + 8, second);
    } else if (size >= 4) {
        first = load4(in) | load4(in + size - 4) << (8 * (size - 4));
    } else {
        first = static_cast<std::uint64_t>(static_cast<unsigned char>(in[0])) |
                static_cast<std::uint64_t>(static_cast<unsigned char>(in[size / 2])) << (8 * (size / 2)) |
                static_cast<std::uint64_t>(static_cast<unsigned char>(in[size - 1])) << (8 * (size - 1));
    }
    store8(out, first);

    // Only the key's own bytes are judged, not the zeros past its end.
    const std::size_t tail = size > 8 ? size - 8 : 0;
    const std::uint64_t in_first = size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
    const std::uint64_t in_second = tail == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * tail)) - 1;
    const std::uint64_t colon_first = colons(first) & in_first;
    const std::uint64_t colon_second = colons(second) & in_second;
    const std::uint64_t others =
        ((non_digits(first) & in_first) ^ colon_first) | ((non_digits(second) & in_second) ^ colon_second);
    bool plain = false;
    if (others == 0) {
        if ((colon_first | colon_second) == 0) {
            plain = size <= 9;
        } else if ((colon_first == 0) != (colon_second == 0) && (colon_first & (colon_first - 1)) == 0 &&
                   (colon_second & (colon_second - 1)) == 0) {
            const std::size_t at = colon_first ? static_cast<std::size_t>(std::countr_zero(colon_first)) / 8
                                               : 8 + static_cast<std::size_t>(std::countr_zero(colon_second)) / 8;
            plain = at - 1 < 9 && size - at - 2 < 9;
        }
    }
    return plain || is_item_key(key);
}

// The numbers of a row line, after its key.
char* write_row(char* p, const PriceRow& row) {
    *p++ = ',';
    p = write_unsigned(p, row.value);
    *p++ = ',';
    p = write_unsigned(p, row.min);
    *p++ = ',';
    p = write_unsigned(p, row.qty);
    *p++ = ',';
    // Written either way and kept only when present: whether it is varies from row to row.
    char* const end = write_sold_per_day(p, row.sold_per_day.value_or(0.0));
    p = row.sold_per_day ? end : p;
    *p++ = '\n';
    return p;
}

// Tens of megabytes written once: with 4 KiB pages the first touch of each costs more than the
// formatting of its bytes, so the kernel is asked for huge pages where they fit. Only a hint;
// when it is refused the text is written all the same.
void prefer_huge_pages(std::string& text) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + text.capacity()) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The rows are written straight into the string's own memory, as far as its capacity reaches;
// the first capacity is a generous guess, so the text normally never moves, and a larger cache
// makes it grow by doubling, keeping what was written.
void append_rows(std::string& text, const std::vector<PriceRow>& rows) {
    std::size_t next = 0;
    while (next < rows.size()) {
        const std::size_t written = text.size();
        text.resize_and_overwrite(text.capacity(), [&](char* buffer, std::size_t size) {
            char* p = buffer + written;
            char* const end = buffer + size;
            for (; next < rows.size(); ++next) {
                const PriceRow& row = rows[next];
                if (static_cast<std::size_t>(end - p) < row.key.size() + max_row_numbers + slack) [[unlikely]]
                    break;
                if (copy_item_key(p, row.key)) p = write_row(p + row.key.size(), row);
            }
            return static_cast<std::size_t>(p - buffer);
        });
        if (next < rows.size()) {
            text.reserve(std::max(2 * text.capacity(), text.size() + rows[next].key.size() + max_row_numbers + slack));
            prefer_huge_pages(text);
        }
    }
}

}  // namespace

std::vector<MarketPrices> cached_market_prices(const MarketCaches& markets) {
    std::vector<MarketPrices> prices;
    prices.reserve(markets.size());
    for (const auto& [key, cached] : markets) prices.push_back(cached.prices);
    return prices;
}

namespace {

// The text from the markets where they lie: a full cache is tens of megabytes of rows, not to be
// copied only to be read once.
std::string render_markets(std::int64_t generated, std::vector<const MarketPrices*> markets) {
    std::size_t rows = 0;
    for (const MarketPrices* market : markets) rows += market->rows.size();
    // Rows of today's caches run to about 32 bytes; the pages past the end are never touched.
    std::string text;
    text.reserve(256 + 48 * rows + 64 * markets.size());
    prefer_huge_pages(text);

    text += "-- Written by the Quorvantile app. Any change here is replaced on the next update.\n";
    text += "QuorvantileAppData = {\n";
    text += "  format = 1,\n";
    text += fmt::format("  generated = {},\n", generated);
    text += "  markets = {\n";

    std::vector<const MarketPrices*> order = std::move(markets);
    std::erase_if(order, [](const MarketPrices* market) { return !is_market_key(market->key); });
    const auto by_key = [](const MarketPrices* a, const MarketPrices* b) { return a->key < b->key; };
    if (order.size() <= 20) {
        for (std::size_t i = 1; i < order.size(); ++i)
            for (std::size_t j = i; j > 0 && by_key(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
    } else {
        std::ranges::stable_sort(order, by_key);
    }

    for (const MarketPrices* market : order) {
        text += fmt::format("    [\"{}\"] = {{ t = {}, rows = [[\n", market->key, market->generated);
        append_rows(text, market->rows);
        text += "]] },\n";
    }
    text += "  },\n";
    text += "}\n";
    return text;
}

}  // namespace

std::string render_data_lua(std::int64_t generated, std::span<const MarketPrices> markets) {
    std::vector<const MarketPrices*> order;
    order.reserve(markets.size());
    for (const auto& market : markets) order.push_back(&market);
    return render_markets(generated, std::move(order));
}

std::string render_cached_data_lua(const MarketCaches& markets) {
    std::vector<const MarketPrices*> prices;
    prices.reserve(markets.size());
    for (const auto& [key, cached] : markets) prices.push_back(&cached.prices);
    std::int64_t generated = prices.empty() ? 0 : prices.front()->generated;
    for (const MarketPrices* market : prices) generated = std::max(generated, market->generated);
    return render_markets(generated, std::move(prices));
}

}  // namespace qv::core
