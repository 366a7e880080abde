/*
 * Hand-built fixtures for reader tests: some_rows makes reproducible auction rows, auction_csv
 * turns rows into the addon's CSV, full_scan wraps them in a scan record, and export_file writes
 * scans out as the export table. The output follows the generator's layout in savedvars_gen.h, but
 * with fewer scan fields, no settings block and an optional written field, so a test sets each
 * field itself.
 */
#include "support/export_file.h"

#include "generators/savedvars_gen.h"

namespace qv::test {

// Header and rows as "item[:variant],count,buyout,minBid,timeLeft". A zero variant is left out, so
// variant 0 and no variant give the same text.
std::string auction_csv(std::span<const core::AuctionRow> rows) {
    std::string out = "key,count,buyout,minBid,timeLeft\n";
    for (const auto& row : rows) {
        // Field by field: a one-character literal + a temporary string draws a bogus -Wrestrict
        // from GCC 12 at -O3 (GCC bug 105651).
        out += std::to_string(row.item_id);
        if (row.variant != 0) {
            out += ':';
            out += std::to_string(row.variant);
        }
        // Generic so each field keeps its own type; time_left, a uint8_t, is promoted and printed
        // as digits, not as a character.
        const auto field = [&out](auto value) {
            out += ',';
            out += std::to_string(value);
        };
        field(row.count);
        field(row.buyout);
        field(row.min_bid);
        field(row.time_left);
        out += '\n';
    }
    return out;
}

std::vector<core::AuctionRow> some_rows(std::size_t count, std::uint64_t seed) {
    gen::Rng rng(seed);
    std::vector<core::AuctionRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        core::AuctionRow row;
        // A small item range, so that items, variants and even whole rows repeat.
        row.item_id = static_cast<std::uint32_t>(rng.range(2'000, 2'040));
        row.variant = rng.unit() < 0.3 ? static_cast<std::int32_t>(rng.range(0, 6)) - 3 : 0;
        row.count = static_cast<std::uint32_t>(rng.range(1, 20));
        row.buyout = rng.unit() < 0.05 ? 0 : rng.range(1, 5'000'000);
        // Drawn apart from buyout, so a minimum bid may exceed it.
        row.min_bid = rng.range(0, 4'000'000);
        row.time_left = static_cast<std::uint8_t>(rng.range(1, 4));
        rows.push_back(row);
    }
    return rows;
}

core::ScanRecord full_scan(std::string id, std::string market, std::int64_t time,
                           std::span<const core::AuctionRow> rows, std::string encoding) {
    core::ScanRecord scan;
    scan.id = std::move(id);
    scan.kind = "full";
    scan.market = std::move(market);
    scan.version = "11.0.7";
    scan.build = 58238;
    scan.interface = 110007;
    scan.time = time;
    scan.auctions = static_cast<std::int64_t>(rows.size());
    const std::string csv = auction_csv(rows);
    // Only "deflate+base64" is compressed; any other encoding stores the raw CSV. Region, realm,
    // faction and their ids are not set here.
    scan.data = encoding == "deflate+base64" ? gen::base64(gen::deflate_raw(csv)) : csv;
    scan.encoding = std::move(encoding);
    scan.addon = "1.4.2";
    return scan;
}

std::string export_file(std::span<const core::ScanRecord> scans, std::optional<std::int64_t> written,
                        std::string_view addon) {
    using gen::lua_quoted;
    std::string t = "\nQuorvantileExport = {\n\t[\"format\"] = 2,\n";
    // Without a value the written field is left out entirely.
    if (written) t += "\t[\"written\"] = " + std::to_string(*written) + ",\n";
    t += "\t[\"scans\"] = {\n";
    int n = 0;
    for (const auto& scan : scans) {
        t += "\t\t{\n";
        t += "\t\t\t[\"id\"] = " + lua_quoted(scan.id) + ",\n";
        t += "\t\t\t[\"kind\"] = " + lua_quoted(scan.kind) + ",\n";
        t += "\t\t\t[\"market\"] = " + lua_quoted(scan.market) + ",\n";
        t += "\t\t\t[\"time\"] = " + std::to_string(scan.time) + ",\n";
        t += "\t\t\t[\"auctions\"] = " + std::to_string(scan.auctions) + ",\n";
        t += "\t\t\t[\"version\"] = " + lua_quoted(scan.version) + ",\n";
        t += "\t\t\t[\"build\"] = " + std::to_string(scan.build) + ",\n";
        t += "\t\t\t[\"interface\"] = " + std::to_string(scan.interface) + ",\n";
        t += "\t\t\t[\"encoding\"] = " + lua_quoted(scan.encoding) + ",\n";
        t += "\t\t\t[\"data\"] = " + lua_quoted(scan.data) + ",\n";
        // Scans are numbered from 1 in the index comments.
        t += "\t\t}, -- [" + std::to_string(++n) + "]\n";
    }
    t += "\t},\n\t[\"addon\"] = " + lua_quoted(addon) + ",\n}\n";
    return t;
}

}  // namespace qv::test
