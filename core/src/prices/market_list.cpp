/*
 * Parses markets.json into a MarketList with a reader built on JsonScanner. Each record is
 * accepted either as an object of named fields or as an array of values in field order. The
 * reader's methods nest through the scanner's member and element callbacks and return false once
 * the scanner has failed; run then reads the failure back as text. parse_market_list adds the
 * format check, and the two helpers compare a list's keys with the cached markets.
 */
#include "prices/market_list.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "json/scanner.h"

namespace qv::core {
namespace {

class MarketListReader {
public:
    explicit MarketListReader(std::string_view body) : scan_(body) {}

    std::expected<MarketList, std::string> run() {
        MarketList list;
        const char c = scan_.peek();
        bool ok;
        // Only an object or an array can hold a MarketList. A string, number or literal is named
        // as the wrong type, for example "invalid type: string, expected struct MarketList", and
        // any other byte is left to the scanner's skip_value.
        if (c == '{') ok = list_object(list);
        else if (c == '[') ok = list_array(list);
        else if (c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n')
            ok = describe_and_fail("struct MarketList");
        else ok = scan_.skip_value();
        // The trailing check runs only after a clean read, so a failed read keeps its own error
        // text.
        if (ok && !scan_.at_end()) scan_.fail("trailing characters");
        if (scan_.failed()) return std::unexpected(scan_.error_text());
        return list;
    }

private:
    bool list_object(MarketList& list) {
        // The flags let first() reject a field given twice. Only format is required; without a
        // markets field the list has no entries.
        bool format = false, markets = false;
        const bool ok = scan_.for_each_member([&](std::string_view key) {
            if (key == "format") return first("format", format) && read_u32(list.format);
            if (key == "markets") return first("markets", markets) && read_entries(list.markets);
            return scan_.skip_value();
        });
        return ok && (format || scan_.fail("missing field `format`"));
    }

    bool list_array(MarketList& list) {
        std::size_t count = 0;
        const bool ok = scan_.for_each_element([&](std::size_t index) {
            // count ends as the last index plus one, which is the element count. For example, [1,
            // [], 5] gives 3 and fails with "at most 2", while [] gives 0 and fails with "at least
            // 1". Extra elements are skipped before the length is judged.
            count = index + 1;
            if (index == 0) return read_u32(list.format);
            if (index == 1) return read_entries(list.markets);
            return scan_.skip_value();
        });
        if (!ok) return false;
        if (count < 1 || count > 2)
            return scan_.fail(fmt::format("invalid length {}, expected struct MarketList with {} elements", count,
                                          count < 1 ? "at least 1" : "at most 2"));
        return true;
    }

    bool read_entries(std::vector<MarketEntry>& entries) {
        entries.clear();
        // markets must be a JSON array; an object there fails as "invalid type: map, expected a
        // sequence".
        if (scan_.peek() != '[') return describe_and_fail("a sequence");
        return scan_.for_each_element([&](std::size_t) {
            // The entry is appended before it is read, so a read that fails leaves a partly filled
            // last entry, but the parse then returns an error instead of the list.
            MarketEntry& entry = entries.emplace_back();
            const char c = scan_.peek();
            if (c == '{') return entry_object(entry);
            if (c == '[') return entry_array(entry);
            return describe_and_fail("struct MarketEntry");
        });
    }

    bool entry_object(MarketEntry& entry) {
        // generated is optional and stays 0 when absent; key and path are both required.
        bool key = false, path = false, generated = false;
        const bool ok = scan_.for_each_member([&](std::string_view name) {
            if (name == "key") return first("key", key) && read_text(entry.key);
            if (name == "path") return first("path", path) && read_text(entry.path);
            if (name == "generated") return first("generated", generated) && read_i64(entry.generated);
            return scan_.skip_value();
        });
        if (!ok) return false;
        if (!key) return scan_.fail("missing field `key`");
        if (!path) return scan_.fail("missing field `path`");
        return true;
    }

    bool entry_array(MarketEntry& entry) {
        std::size_t count = 0;
        const bool ok = scan_.for_each_element([&](std::size_t index) {
            count = index + 1;
            if (index == 0) return read_text(entry.key);
            if (index == 1) return read_text(entry.path);
            if (index == 2) return read_i64(entry.generated);
            return scan_.skip_value();
        });
        if (!ok) return false;
        // The array form follows the same rule as the list: two or three values, with generated as
        // the only trailing field that may be left out.
        if (count < 2 || count > 3)
            return scan_.fail(fmt::format("invalid length {}, expected struct MarketEntry with {} elements", count,
                                          count < 2 ? "at least 2" : "at most 3"));
        return true;
    }

    // Only fields the reader knows are tracked, so an unknown key given twice is simply skipped
    // both times.
    bool first(std::string_view field, bool& seen) {
        if (seen) return scan_.fail(fmt::format("duplicate field `{}`", field));
        seen = true;
        return true;
    }

    bool read_text(std::string& out) {
        if (scan_.peek() != '"') return describe_and_fail("a string");
        std::string_view text;
        if (!scan_.read_string(text, scratch_)) return false;
        out.assign(text);
        return true;
    }

    bool read_u32(std::uint32_t& out) {
        JsonNumber n;
        if (!read_integer(n, "u32")) return false;
        // "-0" is accepted as 0. Any other negative number, or a value above 4294967295, fails as
        // out of range.
        if ((n.negative && n.magnitude != 0) || n.magnitude > std::numeric_limits<std::uint32_t>::max())
            return scan_.fail("invalid value: integer out of range, expected u32");
        out = static_cast<std::uint32_t>(n.magnitude);
        return true;
    }

    bool read_i64(std::int64_t& out) {
        JsonNumber n;
        if (!read_integer(n, "i64")) return false;
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // The negative side allows one more: a minus sign with magnitude 9223372036854775808 is
        // the int64 minimum, which negating a positive int64 cannot produce, hence its own branch.
        if (n.magnitude > max + (n.negative ? 1 : 0))
            return scan_.fail("invalid value: integer out of range, expected i64");
        out = !n.negative ? static_cast<std::int64_t>(n.magnitude)
              : n.magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(n.magnitude);
        return true;
    }

    // A JSON integer; one beyond 64 bits is out of every field's range.
    bool read_integer(JsonNumber& n, std::string_view expected) {
        const char c = scan_.peek();
        // A value that is not a number is named by its type before any number is read. A number is
        // then refused if it has a fraction (e.g. 2.5) or does not fit 64 bits.
        if (c != '-' && (c < '0' || c > '9')) return describe_and_fail(expected);
        if (!scan_.read_number(n)) return false;
        if (!n.integer) return scan_.fail(fmt::format("invalid type: floating point, expected {}", expected));
        if (!n.fits) return scan_.fail(fmt::format("invalid value: integer out of range, expected {}", expected));
        return true;
    }

    // Names the kind of value found where `expected` belongs (never its bytes, as the other JSON
    // records' errors do), moving past a scalar so the error points behind it.
    bool describe_and_fail(std::string_view expected) {
        std::string_view found;
        switch (scan_.peek()) {
            case '{': found = "map"; break;
            case '[': found = "sequence"; break;
            case '"': found = "string"; break;
            case 't':
            case 'f': found = "boolean"; break;
            case 'n': found = "null"; break;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': found = "integer"; break;
            default: return scan_.skip_value();  // not a value at all: the syntax error
        }
        // Maps and sequences are not walked here, so their errors stay at the opening bracket.
        if (found == "string" && !scan_.skip_string()) return false;
        if ((found == "boolean" || found == "null") && !scan_.skip_literal()) return false;
        if (found == "integer") {
            JsonNumber n;
            if (!scan_.read_number(n)) return false;
            // A number such as 2.5 is reported as "floating point", e.g. "invalid type: floating
            // point, expected i64".
            if (!n.integer) found = "floating point";
        }
        return scan_.fail(fmt::format("invalid type: {}, expected {}", found, expected));
    }

    JsonScanner scan_;
    std::string scratch_;
};

}  // namespace

Result<MarketList> parse_market_list(std::string_view body) {
    auto list = MarketListReader(body).run();
    if (!list) return std::unexpected(CoreError::price_data("markets.json: " + list.error()));
    // The format is checked only after the whole body has parsed, so a syntax error is reported
    // even in a list of another format.
    if (list->format != 1)
        return std::unexpected(CoreError::price_data(fmt::format("unsupported markets.json format {}", list->format)));
    return std::move(*list);
}

// A linear pass over the entries, comparing keys byte for byte.
bool is_market_listed(const MarketList& list, std::string_view key) {
    return std::ranges::any_of(list.markets, [&](const MarketEntry& e) { return e.key == key; });
}

void retain_listed_markets(MarketCaches& markets, const MarketList& list) {
    // The set holds views into the list's keys, which stay valid for this call. With a list naming
    // only "US-A-Horde", a cached "EU-B-Alliance" is erased.
    std::unordered_set<std::string_view> listed;
    for (const auto& entry : list.markets) listed.insert(entry.key);
    markets.erase_if([&](const auto& cached) { return !listed.contains(cached.first); });
}

}  // namespace qv::core
