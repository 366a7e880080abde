/*
 * Builds a saved-variables text together with the parsed result a reader should give for it, so
 * tests can compare the two. saved_variables_file draws every random choice from one Rng seeded by
 * the options. It writes a fixed settings block, then each scan's fields and its CSV from
 * auction_csv, optionally raw-deflated and base64-encoded, with strings quoted by lua_quoted.
 * Because all draws come from the same generator in a fixed order, the same options give
 * byte-identical text, and reordering any draw changes everything after it.
 */
#pragma once
// Realistic saved-variables files of the companion addon, in the layout the game's own writer
// uses. Header-only so that the gen-savedvars tool, the tests and the benchmarks share one copy
// without a library of test code inside the core.

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "savedvars/scan_record.h"

namespace qv::gen {

// Inputs to saved_variables_file; the same values always give the same file.
struct SavedVariablesOptions {
    std::uint64_t seed = 1;
    // Number of scan tables to write, each one hour after the previous.
    int scans = 1;
    // Rows per scan; also stored as each scan's auction count.
    int rows = 100;
    // Only "csv" leaves the data uncompressed; any other value gets deflate+base64 data, while the
    // scan's encoding field carries this string unchanged.
    std::string encoding = "deflate+base64";  // or "csv"
    std::int64_t first_time = 1'765'870'000;   // the first scan's time; later ones follow hourly
};

// saved_variables_file fills text and expected together, so they describe the same scans field for
// field.
struct GeneratedFile {
    std::string text;
    // What a correct reader gets out of `text`.
    core::Export expected;
};

// splitmix64: the same output for a seed on every platform, unlike the std distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    std::uint64_t range(std::uint64_t low, std::uint64_t high) { return low + next() % (high - low + 1); }
    // Keeps the top 53 bits and scales them by 2^-53, giving [0, 1): the largest value is 1 -
    // 2^-53, never 1.0.
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

private:
    std::uint64_t state_;
};

// windowBits -15 makes zlib write a raw deflate stream with no zlib header or checksum.
// deflateBound sizes the buffer so that one Z_FINISH call can finish the stream, which is then
// trimmed to total_out. deflateEnd runs before the status check, so the stream is released on
// failure too.
inline std::string deflate_raw(std::string_view bytes, int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

inline std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters per started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                       (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                       std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte yields two characters and "==", two leftover bytes yield three characters
    // and "=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A Lua string literal as the game writes one.
inline std::string lua_quoted(std::string_view text) {
    // Backslash, quote, newline and carriage return get short escapes; other control bytes and DEL
    // get a decimal escape; every other byte, those above 0x7F included, is copied unchanged.
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    // Always three digits, so that a digit after the escape stays a digit.
                    char escape[8];
                    // For example a tab (9) becomes \009 and DEL becomes \127.
                    std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(byte));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The auction rows of one scan, as the addon writes its CSV.
inline std::string auction_csv(Rng& rng, int rows) {
    struct Item {
        std::uint32_t id;
        std::uint64_t unit_price;  // copper
        int kind;                  // 0 gear (single, variants), 1 trade goods (stacks), 2 pets
    };
    // The pool is drawn before any row, so it takes the first draws of the rng on each call.
    std::vector<Item> pool(4000);
    for (Item& item : pool) {
        item.id = static_cast<std::uint32_t>(rng.range(2'500, 232'000));
        // About 45% trade goods; of the rest 90% gear and 10% pets, so roughly 49.5% gear and 5.5%
        // pets. The second draw happens only when the first misses.
        item.kind = rng.unit() < 0.45 ? 1 : (rng.unit() < 0.9 ? 0 : 2);
        // Log-uniform from 10 copper to 50,000 gold.
        item.unit_price = static_cast<std::uint64_t>(10.0 * std::exp(rng.unit() * std::log(5e7)));
    }
    static constexpr int stacks[] = {1, 1, 1, 5, 10, 20, 20, 50, 100, 200, 200, 1000};
    std::string out = "key,count,buyout,minBid,timeLeft\n";
    out.reserve(static_cast<std::size_t>(rows) * 32 + 64);
    for (int r = 0; r < rows; ++r) {
        // Popular items come up far more often than the rest.
        const double u = rng.unit();
        // Cubing skews toward low indices: u = 0.5 gives 0.125 * 4000 = index 500, so half the
        // rows use the first 500 items. Since unit() stays below 1, the index stays below 4000.
        const Item& item = pool[static_cast<std::size_t>(u * u * u * static_cast<double>(pool.size()))];
        std::int64_t variant = 0;
        std::uint64_t count = 1;
        if (item.kind == 0) {
            // A gear variant looks like 713 (7 * 100 + 13); the 1% draw on the next line is made
            // for every gear row and may replace it with -1 to -9.
            if (rng.unit() < 0.6) variant = static_cast<std::int64_t>(rng.range(1, 12)) * 100 + static_cast<std::int64_t>(rng.range(0, 40));
            if (rng.unit() < 0.01) variant = -static_cast<std::int64_t>(rng.range(1, 9));
        } else if (item.kind == 1) {
            // Repeated entries weight the pick: 1 comes up 3 times in 12, and 20 and 200 twice
            // each.
            count = static_cast<std::uint64_t>(stacks[rng.range(0, std::size(stacks) - 1)]);
        } else {
            variant = static_cast<std::int64_t>(rng.range(1, 25));  // the pet's level
        }
        const double jitter = 0.8 + 0.4 * rng.unit();
        // The price of the whole stack, moved by up to 20% either way.
        std::uint64_t buyout = static_cast<std::uint64_t>(static_cast<double>(item.unit_price * count) * jitter);
        // Bid-only auctions have no buyout.
        if (rng.unit() < 0.03) buyout = 0;
        // A bid-only row bases its minimum bid on the stack price without jitter.
        const std::uint64_t base = buyout != 0 ? buyout : item.unit_price * count;
        const std::uint64_t min_bid = static_cast<std::uint64_t>(static_cast<double>(base) * (0.6 + 0.4 * rng.unit()));
        out += std::to_string(item.id);
        // Appended, not ":" + a temporary: that form draws a bogus -Wrestrict from GCC 12 at -O3
        // (GCC bug 105651).
        if (variant != 0) {
            out += ':';
            out += std::to_string(variant);
        }
        out += ',';
        out += std::to_string(count);
        out += ',';
        out += std::to_string(buyout);
        out += ',';
        out += std::to_string(min_bid);
        out += ',';
        // timeLeft, 1 to 4, is the last draw of each row.
        out += std::to_string(rng.range(1, 4));
        out += '\n';
    }
    return out;
}

inline GeneratedFile saved_variables_file(const SavedVariablesOptions& options) {
    static constexpr std::string_view regions[] = {"US", "KR", "EU", "TW", "CN"};
    static constexpr std::string_view realms[] = {"Mirewood", "Stonebay", "Emberfall", "Hollowmere", "Kestrel"};
    static constexpr std::string_view factions[] = {"Alliance", "Horde", "Neutral"};
    Rng rng(options.seed);
    GeneratedFile file;
    core::Export& ex = file.expected;
    ex.addon = "1.4.2";
    ex.format = 2;
    // One hour after the last scan: with 3 scans the scans sit at first_time, +3600 and +7200, and
    // written at +10800.
    ex.written = options.first_time + 3600 * options.scans;

    std::string& t = file.text;
    t += "\nQuorvantileExport = {\n";
    t += "\t[\"format\"] = 2,\n";
    t += "\t[\"written\"] = " + std::to_string(*ex.written) + ",\n";
    // Settings the addon keeps beside its scans: nothing reads them, but the reader must get
    // through every shape the writer produces.
    t += "\t[\"settings\"] = {\n";
    // The split literal keeps the 9 out of the \x7f hex escape; lua_quoted then writes \001\1279,
    // where the three-digit escape leaves 9 as a separate character. The tab becomes \009.
    t += "\t\t[\"note\"] = " + lua_quoted("tab\there, \"quoted\", back\\slash\nsecond line\r\x01\x7f" "9") + ",\n";
    t += "\t\t[\"scale\"] = 0.875,\n";
    t += "\t\t[\"minimap\"] = {\n\t\t\t[\"hide\"] = false,\n\t\t\t[\"angle\"] = -12.5,\n\t\t},\n";
    t += "\t\t[\"realms\"] = {\n";
    // Array entries, each followed by the index comment in the writer's layout.
    for (std::size_t i = 0; i < std::size(realms); ++i) {
        t += "\t\t\t" + lua_quoted(realms[i]) + ", -- [" + std::to_string(i + 1) + "]\n";
    }
    t += "\t\t},\n\t},\n";
    t += "\t[\"scans\"] = {\n";
    for (int s = 0; s < options.scans; ++s) {
        core::ScanRecord scan;
        // regionID runs 1 to 5 and picks regions[regionID - 1], so region and regionID always
        // agree.
        scan.regionID = static_cast<std::int64_t>(rng.range(1, 5));
        scan.region = std::string(regions[scan.regionID - 1]);
        scan.realm = std::string(realms[rng.range(0, std::size(realms) - 1)]);
        scan.faction = std::string(factions[rng.range(0, std::size(factions) - 1)]);
        scan.market = scan.region + "-" + scan.realm + "-" + scan.faction;
        scan.realmID = static_cast<std::int64_t>(rng.range(1, 4000));
        scan.time = options.first_time + 3600 * s;
        scan.id = std::to_string(scan.time) + "-" + std::to_string(rng.range(100000, 999999));
        // Every seventh scan (s = 6, 13, ...) is partial.
        scan.kind = s % 7 == 6 ? "partial" : "full";
        scan.version = "11.0.7";
        scan.build = 58238;
        scan.interface = 110007;
        scan.encoding = options.encoding;
        const std::string csv = auction_csv(rng, options.rows);
        scan.auctions = options.rows;
        // The CSV draws from the same rng right after this scan's fields, so row content depends
        // on how many scans came before.
        scan.data = options.encoding == "csv" ? csv : base64(deflate_raw(csv));
        scan.addon = ex.addon;

        t += "\t\t{\n";
        t += "\t\t\t[\"id\"] = " + lua_quoted(scan.id) + ",\n";
        t += "\t\t\t[\"kind\"] = " + lua_quoted(scan.kind) + ",\n";
        t += "\t\t\t[\"market\"] = " + lua_quoted(scan.market) + ",\n";
        t += "\t\t\t[\"region\"] = " + lua_quoted(scan.region) + ",\n";
        t += "\t\t\t[\"regionID\"] = " + std::to_string(scan.regionID) + ",\n";
        t += "\t\t\t[\"realm\"] = " + lua_quoted(scan.realm) + ",\n";
        t += "\t\t\t[\"realmID\"] = " + std::to_string(scan.realmID) + ",\n";
        t += "\t\t\t[\"faction\"] = " + lua_quoted(scan.faction) + ",\n";
        t += "\t\t\t[\"time\"] = " + std::to_string(scan.time) + ",\n";
        // Written only into the text; expected carries no duration.
        t += "\t\t\t[\"duration\"] = 14.25,\n";
        t += "\t\t\t[\"auctions\"] = " + std::to_string(scan.auctions) + ",\n";
        t += "\t\t\t[\"version\"] = " + lua_quoted(scan.version) + ",\n";
        t += "\t\t\t[\"build\"] = " + std::to_string(scan.build) + ",\n";
        t += "\t\t\t[\"interface\"] = " + std::to_string(scan.interface) + ",\n";
        t += "\t\t\t[\"encoding\"] = " + lua_quoted(scan.encoding) + ",\n";
        t += "\t\t\t[\"data\"] = " + lua_quoted(scan.data) + ",\n";
        t += "\t\t}, -- [" + std::to_string(s + 1) + "]\n";
        ex.scans.push_back(std::move(scan));
    }
    t += "\t},\n";
    t += "\t[\"addon\"] = " + lua_quoted(ex.addon) + ",\n";
    t += "}\n";
    // A second global after the export table, which a reader has to get past.
    t += "QuorvantileDB = {\n\t[\"profileKeys\"] = {\n\t\t[\"Aster - Mirewood\"] = \"Default\",\n\t},\n}\n";
    return file;
}

}  // namespace qv::gen
