#include "prices/data_addon.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "atomic_write.h"
#include "discovery.h"
#include "market_key.h"
#include "paths.h"
#include "prices/item_key.h"

namespace qv::core {
namespace {

constexpr std::string_view toc_text =
    "## Interface: 16001\n"
    "## Title: Quorvantile Data\n"
    "## Notes: Network prices for Quorvantile. The Quorvantile app keeps this up to date.\n"
    "## Author: tavik\n"
    "## Version: app\n"
    "\n"
    "Data.lua\n";
static_assert(toc_text.size() == 175);

// The largest double in fixed notation: 309 digits, a point and two more, and a sign.
constexpr std::size_t max_sold_per_day = 313;

constexpr std::array<std::uint64_t, 20> powers_of_ten = [] {
    std::array<std::uint64_t, 20> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}();

constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> d{};
    for (int i = 0; i < 100; ++i) {
        d[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        d[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return d;
}();

// Decimal digits written from the back two at a time, once the length is known from the bit
// length: the integers are most of Data.lua's bytes.
char* write_decimal(char* out, std::uint64_t value) {
    if (value < 10) {
        *out = static_cast<char>('0' + value);
        return out + 1;
    }
    const auto guess = static_cast<std::size_t>((std::bit_width(value | 1) * 1233) >> 12);
    const std::size_t length = guess + 1 - (value < powers_of_ten[guess] ? 1 : 0);
    char* p = out + length;
    while (value >= 100) {
        const auto pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        p -= 2;
        p[0] = digit_pairs[pair];
        p[1] = digit_pairs[pair + 1];
    }
    if (value >= 10) {
        p[-2] = digit_pairs[static_cast<std::size_t>(value) * 2];
        p[-1] = digit_pairs[static_cast<std::size_t>(value) * 2 + 1];
    } else {
        p[-1] = static_cast<char>('0' + value);
    }
    return out + length;
}

char* write_unsigned(char* out, const std::optional<std::uint64_t>& value) {
    return value ? write_decimal(out, *value) : out;
}

char* write_cents(char* out, std::uint64_t cents) {
    out = write_decimal(out, cents / 100);
    const auto rest = static_cast<char>(cents % 100);
    if (rest) {
        *out++ = '.';
        *out++ = static_cast<char>('0' + rest / 10);
        if (rest % 10) *out++ = static_cast<char>('0' + rest % 10);
    }
    return out;
}

// Fixed-point with two digits, rounded from the float's exact value (ties to even); trailing
// zeros and then a trailing point removed. to_chars, unlike printf, ignores the locale's
// decimal point.
char* write_sold_per_day(char* out, double value) {
    // value * 100 in double is within one unit in its last place of the exact product, so away
    // from the halfway points it rounds to the same cents; only values that close to a tie take
    // the exact (and much slower) conversion.
    if (value >= 0 && value < 1e13) {
        const double scaled = value * 100.0;
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (std::fabs(fraction - 0.5) > scaled * 4.5e-16)
            return write_cents(out, static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0));
    }
    char* stop = std::to_chars(out, out + max_sold_per_day, value, std::chars_format::fixed, 2).ptr;
    while (stop != out && stop[-1] == '0') --stop;
    while (stop != out && stop[-1] == '.') --stop;
    if (stop == out) *stop++ = '0';
    return stop;
}

// Rows are written into a block of memory and the block appended whole: two small appends per
// row cost more than the formatting.
class RowWriter {
public:
    explicit RowWriter(std::string& text) : text_(text), block_(1 << 16), p_(block_.data()) {}
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    void row(const PriceRow& row) {
        if (room() < row.key.size() + max_numbers) flush();
        if (room() < row.key.size() + max_numbers) {
            text_ += row.key;  // a key longer than the block; item keys may carry any number of zeros
        } else {
            std::memcpy(p_, row.key.data(), row.key.size());
            p_ += row.key.size();
        }
        *p_++ = ',';
        p_ = write_unsigned(p_, row.value);
        *p_++ = ',';
        p_ = write_unsigned(p_, row.min);
        *p_++ = ',';
        p_ = write_unsigned(p_, row.qty);
        *p_++ = ',';
        if (row.sold_per_day) p_ = write_sold_per_day(p_, *row.sold_per_day);
        *p_++ = '\n';
    }

    void flush() {
        text_.append(block_.data(), p_);
        p_ = block_.data();
    }

private:
    // Three 20-digit integers, four commas, the line end and the longest sold_per_day.
    static constexpr std::size_t max_numbers = 3 * 20 + 5 + max_sold_per_day;

    std::size_t room() const { return static_cast<std::size_t>(block_.data() + block_.size() - p_); }

    std::string& text_;
    std::vector<char> block_;
    char* p_;
};

}  // namespace

std::string_view data_addon_toc() { return toc_text; }

std::vector<MarketPrices> cached_market_prices(const std::map<std::string, MarketCache, std::less<>>& markets) {
    std::vector<MarketPrices> prices;
    prices.reserve(markets.size());
    for (const auto& [key, cached] : markets) prices.push_back(cached.prices);
    return prices;
}

std::string render_data_lua(std::int64_t generated, std::span<const MarketPrices> markets) {
    std::size_t rows = 0;
    for (const auto& market : markets) rows += market.rows.size();
    std::string text;
    text.reserve(256 + 28 * rows);

    text += "-- Written by the Quorvantile app. Any change here is replaced on the next update.\n";
    text += "QuorvantileAppData = {\n";
    text += "  format = 1,\n";
    text += fmt::format("  generated = {},\n", generated);
    text += "  markets = {\n";

    std::vector<const MarketPrices*> order;
    order.reserve(markets.size());
    for (const auto& market : markets)
        if (is_market_key(market.key)) order.push_back(&market);
    const auto by_key = [](const MarketPrices* a, const MarketPrices* b) { return a->key < b->key; };
    if (order.size() <= 20) {
        for (std::size_t i = 1; i < order.size(); ++i)
            for (std::size_t j = i; j > 0 && by_key(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
    } else {
        std::ranges::stable_sort(order, by_key);
    }

    RowWriter writer(text);
    for (const MarketPrices* market : order) {
        text += fmt::format("    [\"{}\"] = {{ t = {}, rows = [[\n", market->key, market->generated);
        for (const auto& row : market->rows)
            if (is_item_key(row.key)) writer.row(row);
        writer.flush();
        text += "]] },\n";
    }
    text += "  },\n";
    text += "}\n";
    return text;
}

Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (in && static_cast<std::uint64_t>(in.tellg()) == bytes.size()) {
            in.seekg(0);
            // Compared piece by piece: a Data.lua of tens of megabytes need not be held twice.
            std::vector<char> chunk(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
            std::size_t done = 0;
            while (done < bytes.size() && in.read(chunk.data(), static_cast<std::streamsize>(
                                                                   std::min(chunk.size(), bytes.size() - done)))) {
                const auto got = static_cast<std::size_t>(in.gcount());
                if (std::memcmp(chunk.data(), bytes.data() + done, got) != 0) break;
                done += got;
            }
            if (done == bytes.size()) return false;
        }
    }
    if (auto written = write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
    return true;
}

Result<AddonWrite> install_data_addon(const std::filesystem::path& addons_dir, std::string_view data_lua) {
    const auto folder = addons_dir / data_addon_folder;
    std::error_code ec;
    // Someone pointed the folder elsewhere on purpose (a shared copy, a development checkout):
    // never write through it, dangling or not.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ec))) return AddonWrite::Unchanged;
    const bool existed = std::filesystem::is_directory(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(CoreError::io(folder, ec));

    auto toc = write_if_changed(folder / "Quorvantile_Data.toc", toc_text);
    if (!toc) return std::unexpected(toc.error());
    auto data = write_if_changed(folder / "Data.lua", data_lua);
    if (!data) return std::unexpected(data.error());
    if (!existed) return AddonWrite::Installed;
    return *toc || *data ? AddonWrite::Updated : AddonWrite::Unchanged;
}

void write_data_addons(SyncEngine& engine, std::int64_t now) {
    if (engine.state.markets.empty()) return;
    const auto prices = cached_market_prices(engine.state.markets);
    std::int64_t generated = prices.front().generated;
    for (const auto& market : prices) generated = std::max(generated, market.generated);
    const std::string text = render_data_lua(generated, prices);

    for (const auto& dir : addons_dirs(engine.installs)) {
        const auto result = install_data_addon(dir, text);
        if (!result) {
            report_problem(engine, now, fmt::format("Couldn't write prices: {}", result.error().text()));
        } else if (*result == AddonWrite::Installed) {
            engine.installed_dirs.push_back(dir);
            log_activity(engine, now, fmt::format("Installed Quorvantile_Data in {}", to_lossy_utf8(dir.native())));
        }
    }
}

}  // namespace qv::core
