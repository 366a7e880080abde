#include "savedvars/export_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace qv::core {

namespace {

// A text entry: text as it is, a number as its number text, anything else empty. Moves the text
// out, since every entry is read once.
std::string take_text(ValueTree* value) {
    if (value == nullptr) return {};
    if (auto* text = value->get<std::string>()) return std::move(*text);
    if (auto* integer = value->get<std::int64_t>()) return number_text(*integer);
    if (auto* fraction = value->get<double>()) return number_text(*fraction);
    return {};
}

std::int64_t int_field(const ValueTree* value) { return lua_number_to_int(value).value_or(0); }

std::int64_t saturating_trunc(double value) {
    // 2^63 is exact as a double; everything from there up (and below -2^63) is out of range.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

std::string region_text(std::int64_t region_id) {
    static constexpr std::string_view names[] = {"US", "KR", "EU", "TW", "CN"};
    if (region_id >= 1 && region_id <= 5) return std::string(names[region_id - 1]);
    // Appended, not "R" + a temporary: that form draws a bogus -Wrestrict from GCC 12 at -O3
    // (GCC bug 105651).
    std::string text = "R";
    text += number_text(region_id);
    return text;
}

}  // namespace

std::optional<std::int64_t> parse_scan_key(std::string_view text) {
    std::size_t digits_from = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) digits_from = 1;
    if (digits_from == text.size()) return std::nullopt;
    for (std::size_t i = digits_from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    // from_chars takes a "-" but not a "+", and checks the range for us.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    std::int64_t value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
    return value;
}

std::optional<std::int64_t> lua_number_to_int(const ValueTree* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* integer = value->get<std::int64_t>()) return *integer;
    if (const auto* fraction = value->get<double>()) return saturating_trunc(*fraction);
    if (const auto* text = value->get<std::string>()) return parse_scan_key(*text);
    return std::nullopt;
}

std::optional<ScanRecord> scan_from_lua(ValueTree tree) {
    if (tree.get<ValueTree::Map>() == nullptr) return std::nullopt;
    ValueTree* id = tree.find("id");
    if (id == nullptr || (id->get<std::string>() == nullptr && id->get<std::int64_t>() == nullptr &&
                          id->get<double>() == nullptr)) {
        return std::nullopt;
    }
    ScanRecord scan;
    scan.id = take_text(id);
    if (scan.id.empty()) return std::nullopt;
    scan.kind = take_text(tree.find("kind"));
    scan.market = take_text(tree.find("market"));
    scan.region = take_text(tree.find("region"));
    scan.realm = take_text(tree.find("realm"));
    scan.faction = take_text(tree.find("faction"));
    scan.version = take_text(tree.find("version"));
    scan.encoding = take_text(tree.find("encoding"));
    scan.data = take_text(tree.find("data"));
    scan.time = int_field(tree.find("time"));
    scan.auctions = int_field(tree.find("auctions"));
    scan.regionID = int_field(tree.find("regionID"));
    scan.realmID = int_field(tree.find("realmID"));
    scan.build = int_field(tree.find("build"));
    scan.interface = int_field(tree.find("interface"));

    // Scans taken before the addon knew its region carry two question marks as the region of the market; the numeric region
    // the game reports names it.
    if (scan.market.size() >= 3 && scan.market.starts_with("?" "?-") && scan.regionID > 0) {
        std::string region = region_text(scan.regionID);
        scan.market = region + "-" + scan.market.substr(3);
        scan.region = std::move(region);
    }
    return scan;
}

void copy_addon_into_scans(Export& exported) {
    for (ScanRecord& scan : exported.scans) scan.addon = exported.addon;
}

Result<Export> read_export_table(ValueTree tree) {
    if (tree.get<ValueTree::Map>() == nullptr) {
        return std::unexpected(CoreError::saved_variables("QuorvantileExport is not a table"));
    }
    Export exported;
    if (ValueTree* scans = tree.find("scans")) {
        if (auto* map = scans->get<ValueTree::Map>()) {
            // (number, position in key byte order, value): equal numbers keep the byte order.
            std::vector<std::tuple<std::int64_t, std::size_t, ValueTree*>> keyed;
            for (ValueTreeEntry& entry : *map) {
                if (auto key = parse_scan_key(entry.key)) keyed.emplace_back(*key, keyed.size(), &entry.value);
            }
            std::sort(keyed.begin(), keyed.end());
            for (auto& [key, position, value] : keyed) {
                if (auto scan = scan_from_lua(std::move(*value))) exported.scans.push_back(std::move(*scan));
            }
        } else if (auto* list = scans->get<ValueTree::List>()) {
            for (ValueTree& value : *list) {
                if (auto scan = scan_from_lua(std::move(value))) exported.scans.push_back(std::move(*scan));
            }
        }
    }
    exported.addon = take_text(tree.find("addon"));
    exported.format = int_field(tree.find("format"));
    exported.written = lua_number_to_int(tree.find("written"));
    copy_addon_into_scans(exported);
    return exported;
}

}  // namespace qv::core
