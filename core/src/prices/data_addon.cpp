#include "prices/data_addon.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "atomic_write.h"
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

char* write_unsigned(char* out, char* end, const std::optional<std::uint64_t>& value) {
    if (!value) return out;
    return std::to_chars(out, end, *value).ptr;
}

// Fixed-point with two digits, rounded from the float's exact value (ties to even); trailing
// zeros and then a trailing point removed. to_chars, unlike printf, ignores the locale's
// decimal point.
char* write_sold_per_day(char* out, char* end, double value) {
    char* stop = std::to_chars(out, end, value, std::chars_format::fixed, 2).ptr;
    while (stop != out && stop[-1] == '0') --stop;
    while (stop != out && stop[-1] == '.') --stop;
    if (stop == out) *stop++ = '0';
    return stop;
}

void append_row(std::string& text, const PriceRow& row) {
    // Three 20-digit integers, the largest double in fixed notation (309 digits and ".00"), four
    // commas and the line end.
    std::array<char, 3 * 20 + 320 + 5> buffer;
    char* const end = buffer.data() + buffer.size();
    char* p = buffer.data();
    *p++ = ',';
    p = write_unsigned(p, end, row.value);
    *p++ = ',';
    p = write_unsigned(p, end, row.min);
    *p++ = ',';
    p = write_unsigned(p, end, row.qty);
    *p++ = ',';
    if (row.sold_per_day) p = write_sold_per_day(p, end, *row.sold_per_day);
    *p++ = '\n';
    text += row.key;
    text.append(buffer.data(), p);
}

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

    for (const MarketPrices* market : order) {
        text += fmt::format("    [\"{}\"] = {{ t = {}, rows = [[\n", market->key, market->generated);
        for (const auto& row : market->rows)
            if (is_item_key(row.key)) append_row(text, row);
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

void write_data_addons(SyncEngine& engine, std::span<const std::filesystem::path> addons_dirs, std::int64_t now) {
    if (engine.state.markets.empty()) return;
    const auto prices = cached_market_prices(engine.state.markets);
    std::int64_t generated = prices.front().generated;
    for (const auto& market : prices) generated = std::max(generated, market.generated);
    const std::string text = render_data_lua(generated, prices);

    for (const auto& dir : addons_dirs) {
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
