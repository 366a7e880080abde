/*
 * Parses a current.json price file into MarketPrices in one pass with a JsonScanner, accepting
 * members in any order. The top-level members set the format, the market key, the generated time,
 * the column roles and the rows. A rows array met before usable columns is only remembered by
 * position, and run reads it again once the columns are final. Cells go to PriceRow fields by
 * their column's role; values of the wrong type are skipped rather than failing. Rows without a
 * valid item key are dropped, and running out of memory becomes a price_data error.
 */
#include "prices/price_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "prices/market_key.h"
#include "prices/item_key.h"
#include "json/scanner.h"
#include "text/quoted_text.h"

namespace qv::core {
namespace {

// Marks a role that no column has claimed yet.
constexpr std::size_t no_column = std::numeric_limits<std::size_t>::max();

// The role values double as indices into the per-role position array in columns, which has
// SoldPerDay + 1 slots.
enum Role : std::uint8_t { Ignored, Key, Value, Min, Qty, SoldPerDay };

// Negative numbers clamp to 0 and integers beyond 64 bits clamp to the maximum. Fractions are
// rounded: 2.5 becomes 3, and -0.4 rounds to -0.0, which is not below 0 and converts to 0.
std::uint64_t to_unsigned(const JsonNumber& n) {
    if (n.integer) {
        if (n.negative) return 0;
        return n.fits ? n.magnitude : std::numeric_limits<std::uint64_t>::max();
    }
    const double rounded = std::round(n.to_double());  // halves away from zero
    if (rounded < 0) return 0;
    // The bound is 2^64, the first double that no longer fits a uint64.
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

// Unlike the list reader, an out-of-range generated time is not an error: it becomes 0, and only
// -2^63 maps to the int64 minimum.
std::int64_t to_generated(const JsonNumber& n) {
    if (!n.fits) return 0;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!n.negative) return n.magnitude <= max ? static_cast<std::int64_t>(n.magnitude) : 0;
    if (n.magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
    return n.magnitude <= max ? -static_cast<std::int64_t>(n.magnitude) : 0;
}

class PriceFileReader {
public:
    // bytes_ keeps the whole body so read_rows can count its brackets.
    explicit PriceFileReader(std::string_view bytes) : bytes_(bytes), scan_(bytes) {}

    Result<MarketPrices> run() {
        bool ok;
        // Only an object can give a usable file; any other value is merely checked for syntax and
        // then fails as format 0.
        if (scan_.peek() == '{') {
            top_object_ = true;
            ok = scan_.for_each_member([this](std::string_view key) { return member(key); });
        } else {
            ok = scan_.skip_value();
        }
        if (ok && !scan_.at_end()) scan_.fail("trailing characters");
        if (scan_.failed()) return std::unexpected(CoreError::price_data("bad JSON: " + scan_.error_text()));

        // The format must be a non-negative integer within 64 bits, or the error names 0. A
        // "format" of "1" or -1 gives "unsupported current.json format 0".
        const bool format_known = top_object_ && has_format_ && format_.integer && !format_.negative && format_.fits;
        if (!format_known || format_.magnitude != 1)
            return std::unexpected(CoreError::price_data(
                fmt::format("unsupported current.json format {}", format_known ? format_.magnitude : 0)));
        if (!is_market_key(market_)) return std::unexpected(CoreError::price_data("bad market key " + quoted_text(market_)));
        // roles_ is empty when no columns array named a key column, including when columns was
        // absent.
        if (roles_.empty()) return std::unexpected(CoreError::price_data("no key column"));

        // The rows came before the columns that name them (or the columns were given again):
        // read them once more, now that the final columns are known.
        if (rows_at_ && rows_read_with_ != columns_version_) {
            // rows_at_ points at the rows array's opening bracket in bytes_, so seek moves the
            // scanner back there for the second read.
            scan_.seek(rows_at_);
            read_rows();
        }
        // Gives memory back only when the reserve overshot by more than about double: 10000 slots
        // for 1000 rows are shrunk, 1500 slots for 1000 rows are kept.
        if (rows_.capacity() > 2 * rows_.size() + 64) rows_.shrink_to_fit();
        return MarketPrices{std::move(market_), generated_, std::move(rows_)};
    }

private:
    bool member(std::string_view key) {
        const char c = scan_.peek();
        const bool number = c == '-' || (c >= '0' && c <= '9');
        // A key given twice counts with its last value, as a JSON object's later member replaces
        // the earlier one.
        if (key == "format") {
            // A non-number format clears has_format_, so a later invalid format cancels an earlier
            // valid one.
            has_format_ = number;
            return number ? scan_.read_number(format_) : scan_.skip_value();
        }
        if (key == "market") {
            // A market that is not a string leaves the key empty, which then fails the market key
            // check in run.
            market_.clear();
            if (c != '"') return scan_.skip_value();
            std::string_view text;
            if (!scan_.read_string(text, scratch_)) return false;
            market_.assign(text);
            return true;
        }
        if (key == "generated") {
            // The reset makes a later non-number generated value cancel an earlier one, leaving 0.
            generated_ = 0;
            if (!number) return scan_.skip_value();
            JsonNumber n;
            if (!scan_.read_number(n)) return false;
            generated_ = to_generated(n);
            return true;
        }
        if (key == "columns") return columns(c == '[');
        if (key == "rows") {
            // Both are cleared first, so a later rows member that is not an array leaves no rows,
            // even if an earlier one was read.
            rows_.clear();
            rows_at_ = nullptr;
            if (c != '[') return scan_.skip_value();
            rows_at_ = scan_.position();
            // With no key column known yet, the array is only skipped for syntax; run reads it
            // later from rows_at_.
            if (roles_.empty()) return scan_.skip_value();
            return read_rows();
        }
        return scan_.skip_value();
    }

    // A column's position is its index in `columns`; an entry that is not text names no column
    // but still holds its place, so the cells after it keep lining up with their names.
    bool columns(bool array) {
        // Each columns member moves the version, so rows read under earlier columns are read again
        // in run.
        ++columns_version_;
        roles_.clear();
        if (!array) return scan_.skip_value();
        std::size_t position[SoldPerDay + 1];
        std::fill(std::begin(position), std::end(position), no_column);
        const bool ok = scan_.for_each_element([&](std::size_t index) {
            if (scan_.peek() != '"') return scan_.skip_value();
            std::string_view name;
            if (!scan_.read_string(name, scratch_)) return false;
            Role role = Ignored;
            if (name == "key") role = Key;
            else if (name == "value") role = Value;
            else if (name == "min") role = Min;
            else if (name == "qty") role = Qty;
            else if (name == "soldPerDay") role = SoldPerDay;
            // Only the first column with a given name claims the role; later duplicates stay
            // Ignored.
            if (role != Ignored && position[role] == no_column) position[role] = index;
            return true;
        });
        // Without a key column roles_ stays empty, so no rows are read and run reports "no key
        // column".
        if (!ok || position[Key] == no_column) return ok;
        std::size_t last = 0;
        for (const auto p : position)
            if (p != no_column) last = std::max(last, p);
        // Columns ["key", "x", "value"] give roles_ {Key, Ignored, Value}; cells past the last
        // named column fall outside roles_ and are ignored.
        roles_.assign(last + 1, Ignored);
        for (int role = Key; role <= SoldPerDay; ++role)
            if (position[role] != no_column) roles_[position[role]] = static_cast<Role>(role);
        return true;
    }

    bool read_rows() {
        // Records which columns the rows were read with, for the check in run.
        rows_read_with_ = columns_version_;
        rows_.clear();
        // Every row opens with "[", so their count bounds the rows: reserving it up front spares
        // the copies of a growing vector, which would double the memory the rows need.
        if (!bracket_count_) {
            // Counts every "[" in the body, including those inside strings and the rows array's
            // own, so the count only bounds the rows from above. It is counted once and reused on
            // a second read.
            for (const char* at = bytes_.data(); (at = static_cast<const char*>(std::memchr(
                                                       at, '[', static_cast<std::size_t>(bytes_.end() - at))));
                 ++at)
                ++bracket_count_;
        }
        // A kept row holds at least a quoted key, as in ["1"], which is five bytes, so size / 5 +
        // 1 caps the reserve when the body is mostly brackets.
        rows_.reserve(std::min(bracket_count_, bytes_.size() / 5 + 1));

        std::string key_scratch;
        return scan_.for_each_element([&](std::size_t) {
            // Elements of rows that are not arrays are skipped.
            if (scan_.peek() != '[') return scan_.skip_value();
            PriceRow row;
            std::string_view key;
            bool has_key = false;
            const bool ok = scan_.for_each_element([&](std::size_t index) {
                const Role role = index < roles_.size() ? roles_[index] : Ignored;
                const char c = *scan_.position();
                if (role == Ignored) return scan_.skip_value();
                if (role == Key) {
                    // A key cell that is not a string is skipped, leaving the row without a key,
                    // so the row is dropped.
                    if (c != '"') return scan_.skip_value();
                    has_key = true;
                    return scan_.read_string(key, key_scratch);
                }
                // Numeric fields take only numbers; null, strings and other values there are
                // skipped and the field keeps its default.
                if (c != '-' && (c < '0' || c > '9')) return scan_.skip_value();
                JsonNumber n;
                if (!scan_.read_number(n)) return false;
                switch (role) {
                    case Value: row.value = to_unsigned(n); break;
                    case Min: row.min = to_unsigned(n); break;
                    case Qty: row.qty = to_unsigned(n); break;
                    default: {
                        const double d = n.to_double();
                        // Sold-per-day keeps only finite values that are not below zero: -1 is
                        // skipped and the field keeps its default.
                        if (std::isfinite(d) && !(d < 0)) row.sold_per_day = d;
                    }
                }
                return true;
            });
            if (!ok) return false;
            // "12:-3" is kept; "abc", or a row with no key cell, is dropped.
            if (has_key && is_item_key(key)) {
                row.key.assign(key);
                rows_.push_back(std::move(row));
            }
            return true;
        });
    }

    std::string_view bytes_;
    JsonScanner scan_;
    std::string scratch_;

    bool top_object_ = false;
    bool has_format_ = false;
    JsonNumber format_;
    std::string market_;
    std::int64_t generated_ = 0;

    std::vector<Role> roles_;  // by cell position; empty while no key column is known
    unsigned columns_version_ = 0;

    std::vector<PriceRow> rows_;
    const char* rows_at_ = nullptr;
    unsigned rows_read_with_ = 0;
    std::size_t bracket_count_ = 0;
};

}  // namespace

// Only std::bad_alloc is caught; reserving or growing the rows of a large file is where it can
// arise.
Result<MarketPrices> parse_current_json(std::string_view bytes) {
    try {
        return PriceFileReader(bytes).run();
    } catch (const std::bad_alloc&) {
        return std::unexpected(CoreError::price_data("out of memory"));
    }
}

}  // namespace qv::core
