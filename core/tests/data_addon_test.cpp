/*
 * Checks how cached market prices become the Quorvantile_Data addon. render_data_lua turns markets
 * into the Data.lua text, data_addon_toc gives the fixed .toc, install_data_addon writes both into
 * an AddOns folder, and write_data_addons does this for every game install of a SyncEngine. Layout
 * cases find rendered lines through lines_of and compare them with values worked out independently
 * through std::to_chars or std::to_string. File cases compare FileStamp values before and after a
 * call to prove nothing was rewritten, and each case works in its own TempDir. The last case loads
 * the written file in a real Lua 5.1 interpreter.
 */
#include "prices/data_addon.h"
#include "prices/data_lua.h"
#include "sync/write_data_addons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "prices/item_key.h"
#include "support/fifo_probe.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::core::AddonWrite;
using qv::core::MarketCache;
using qv::core::MarketPrices;
using qv::core::PriceRow;
using qv::core::render_data_lua;
using qv::core::SyncEngine;
using qv::test::read_file;
using qv::test::TempDir;
using ::testing::HasSubstr;

// A fixed clock for write_data_addons; the generated times checked below come from the markets'
// own times, not from this value.
constexpr std::int64_t now = 1'800'000'000;

// Splits on newlines with getline, so a final newline adds no empty line: "a", newline, "b",
// newline gives two lines. The row-index arithmetic below relies on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DataAddon, DataLuaLayout) {
    // Covers a market with a negative time, a row with every field empty and a row key used twice,
    // two row keys that must be dropped, the largest 32-bit and 64-bit values, a market without
    // rows, and a market key the renderer leaves out.
    const std::vector<MarketPrices> markets = {
        {"US-Zeta-Horde", -5, {{"19019", 2500000, std::nullopt, 3, 0.5}, {"19019", {}, {}, {}, {}}}},
        {"EU-Alpha-Alliance", 1765000000,
         {{"+0012:-3", 1, 2, 3, 12.345},
          {"1]] os.exit() --[[", 9, 9, 9, 9.0},  // a key that would break out of the long string
          {"7\n8", 9, 9, 9, 9.0},
          {"4294967295", 18446744073709551615u, 0, 0, 0.0}}},
        {"US-Empty-Horde", 7, {}},
        {"not-a-market", 9, {{"1", 1, 1, 1, 1.0}}},
    };
    // The generated value is written as passed, even when negative. Markets come sorted by key,
    // each with one long string of rows. Empty optional fields are left blank and sold per day is
    // cut to two decimals: 12.345 gives 12.35 and 0.0 gives 0. The rows whose key holds brackets
    // or a newline are dropped, as is the market not-a-market, while the empty market still gets
    // its empty block.
    EXPECT_EQ(render_data_lua(-42, markets),
              "-- Written by the Quorvantile app. Any change here is replaced on the next update.\n"
              "QuorvantileAppData = {\n"
              "  format = 1,\n"
              "  generated = -42,\n"
              "  markets = {\n"
              "    [\"EU-Alpha-Alliance\"] = { t = 1765000000, rows = [[\n"
              "+0012:-3,1,2,3,12.35\n"
              "4294967295,18446744073709551615,0,0,0\n"
              "]] },\n"
              "    [\"US-Empty-Horde\"] = { t = 7, rows = [[\n"
              "]] },\n"
              "    [\"US-Zeta-Horde\"] = { t = -5, rows = [[\n"
              "19019,2500000,,3,0.5\n"
              "19019,,,,\n"
              "]] },\n"
              "  },\n"
              "}\n");
}

TEST(DataAddon, MarketsInByteOrderOfKey) {
    // Sorted by bytes: a digit comes before an upper-case letter and that before a lower-case one,
    // and US-A-Horde precedes US-AB-Horde because the hyphen is below B.
    const std::vector<std::string> sorted = {"EU-A-Horde", "US-0-Horde", "US-A-Horde", "US-AB-Horde",
                                             "US-B-Horde", "US-a-Horde"};
    // The same order from a reversed list, for few markets and for more than twenty.
    for (const std::size_t extra : {std::size_t{0}, std::size_t{30}}) {
        std::vector<std::string> keys = sorted;
        // The thirty extra keys, US-z100-Horde to US-z129-Horde, have equal lengths and sort after
        // every base key, so keys stays in the expected order after they are appended.
        for (std::size_t i = 0; i < extra; ++i) keys.push_back("US-z" + std::to_string(100 + i) + "-Horde");
        std::vector<MarketPrices> markets;
        // Fed in reverse, so the output order can only come from sorting.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) markets.push_back({*it, 0, {}});
        std::vector<std::string> written;
        // Market lines start with four spaces, a bracket and a quote, six characters in all; the
        // key runs from there up to the next quote.
        for (const auto& line : lines_of(render_data_lua(0, markets)))
            if (line.starts_with("    [\"")) written.push_back(line.substr(6, line.find('"', 6) - 6));
        EXPECT_EQ(written, keys) << extra;
    }
}

TEST(DataAddon, SoldPerDayForms) {
    // Each value is rounded to two decimals, then trailing zeros and a bare point are dropped.
    // 2.675 and 1.005 come out low because their doubles lie just below the half cent, while the
    // exact ties 0.125 and 0.375 go to the even cent.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},          {0.5, "0.5"},      {10.0, "10"},     {2.999, "3"},     {1234.5678, "1234.57"},
        {0.125, "0.12"},     {0.375, "0.38"},   {0.004, "0"},     {1.005, "1"},     {2.675, "2.67"},
        {12.345, "12.35"},   {0.005, "0.01"},   {100.0, "100"},   {0.1, "0.1"},     {1e20, "100000000000000000000"},
        // The sign survives the rounding: "-0.00" loses its zeros and its point, not its minus.
        {-0.0, "-0"},        {-0.001, "-0"},    {-2.5, "-2.5"},
    };
    std::vector<MarketPrices> markets(1);
    markets[0].key = "US-A-Horde";
    for (const auto& [value, text] : cases) markets[0].rows.push_back({"1", {}, {}, {}, value});
    const auto lines = lines_of(render_data_lua(0, markets));
    // Six lines come before the first row: the comment, the table, format, generated, markets and
    // the market's own line. Three come after it. That gives 9 plus one line per row, with the
    // first row at index 6.
    ASSERT_EQ(lines.size(), 9 + cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[6 + i], "1,,,," + cases[i].second) << cases[i].first;
}

// Against the exact conversion on many values: every thousandth up to 200, every exact eighth
// (ties), and scattered values up to a trillion.
TEST(DataAddon, SoldPerDayMatchesTheExactConversion) {
    // Thousandths from 0 to 199.999 and eighths from 0 to 2499.875, among them exact half-cent
    // ties such as 0.125. Below them come fifty thousand xorshift values taken modulo 10^15 and
    // divided by 10^6, so each is under 10^9 with up to six decimals.
    std::vector<double> values;
    for (int k = 0; k < 200'000; ++k) values.push_back(k / 1000.0);
    for (int k = 0; k < 20'000; ++k) values.push_back(k / 8.0);
    std::uint64_t seed = 88172645463325252u;
    for (int k = 0; k < 50'000; ++k) {
        // A xorshift step with shifts 13, 7 and 17; the fixed seed makes every run check the same
        // values.
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        values.push_back(static_cast<double>(seed % 1'000'000'000'000'000u) / 1e6);
    }
    std::vector<MarketPrices> markets(1);
    markets[0].key = "US-A-Horde";
    for (const double v : values) markets[0].rows.push_back({"1", {}, {}, {}, v});
    const auto lines = lines_of(render_data_lua(0, markets));
    ASSERT_EQ(lines.size(), 9 + values.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        char buffer[400];
        // to_chars with fixed precision 2 rounds the exact binary value correctly. Stripping zeros
        // and then a point turns 10.50 into 10.5 and 3.00 into 3, the form the renderer must
        // match.
        char* stop = std::to_chars(buffer, buffer + sizeof buffer, values[i], std::chars_format::fixed, 2).ptr;
        while (stop != buffer && stop[-1] == '0') --stop;
        while (stop != buffer && stop[-1] == '.') --stop;
        const std::string exact = stop == buffer ? "0" : std::string(buffer, stop);
        // Every mismatch is counted, but only the first ten are reported, so a broken formatter
        // cannot flood the output.
        if (lines[6 + i] != "1,,,," + exact && mismatches++ < 10)
            ADD_FAILURE() << values[i] << ": " << lines[6 + i] << " instead of " << exact;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(DataAddon, IntegerFieldsAtEveryLength) {
    std::vector<std::uint64_t> values = {0, 18446744073709551615u};
    // p runs through the powers of ten up to 10^18, and p - 1, p and one and a half times p give
    // each digit count's edges and a middle value. The next step, 10^19, still fits in 64 bits, so
    // the loop ends without overflow.
    for (std::uint64_t p = 1; p <= 1'000'000'000'000'000'000u; p *= 10) {
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(p + p / 2);
    }
    // 10^19 is the smallest twenty-digit value, beside the largest one listed first.
    values.push_back(10'000'000'000'000'000'000u);
    std::vector<MarketPrices> markets(1);
    markets[0].key = "US-A-Horde";
    // Sold per day is absent, so each row ends in an empty fifth field.
    for (const auto v : values) markets[0].rows.push_back({"1", v, v, v, std::nullopt});
    const auto lines = lines_of(render_data_lua(0, markets));
    ASSERT_EQ(lines.size(), 9 + values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto text = std::to_string(values[i]);
        EXPECT_EQ(lines[6 + i], "1," + text + "," + text + "," + text + ",");
    }
}

// Short keys are judged a word at a time; every length up to past that, with a colon, a sign or
// a stray byte at each place, must be kept exactly when the item-key rule accepts it.
TEST(DataAddon, RowsKeptExactlyByTheItemKeyRule) {
    // Edge cases: empty and colon-only keys, values at and just past the 32-bit limits, a leading
    // sign, and leading zeros before a 32-bit maximum.
    std::vector<std::string> keys = {"", ":", "::", "1:", ":1", "1:2:3", "4294967295", "4294967296", "1:2147483648",
                                     "1:-2147483648", "+1", "0000000000000004294967295", "12345678:12345678"};
    for (std::size_t size = 1; size <= 20; ++size) {
        // A prefix of the digit string gives every length from 1 to 20. Each position is then
        // overwritten in turn by a colon, a slash, a semicolon, a sign, a letter, a newline, a NUL
        // or a byte above ASCII.
        const std::string digits = std::string("98765432109876543210").substr(0, size);
        keys.push_back(digits);
        keys.push_back(std::string(size, '0'));
        for (std::size_t at = 0; at < size; ++at)
            for (const char c : {':', '/', ';', '+', '-', 'a', '\n', '\0', '\xB9'}) {
                std::string key = digits;
                key[at] = c;
                keys.push_back(key);
            }
    }
    std::vector<MarketPrices> markets(1);
    markets[0].key = "US-A-Horde";
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The row's value is its index, so each output line shows which key produced it. The
        // expectation is built with is_item_key itself, so the renderer must follow that rule
        // exactly.
        markets[0].rows.push_back({keys[i], i, {}, {}, {}});
        if (qv::core::is_item_key(keys[i])) expected.push_back(keys[i] + "," + std::to_string(i) + ",,,");
    }
    const auto text = render_data_lua(0, markets);
    const std::string head = "rows = [[\n";
    // Everything between the first rows opener and the first closer, which with one market is the
    // whole rows block.
    const auto rows = text.substr(text.find(head) + head.size(), text.find("]] },") - text.find(head) - head.size());
    std::string joined;
    for (const auto& line : expected) joined += line + "\n";
    EXPECT_EQ(rows, joined);
}

// Far more text than the first guess for its row count: long keys make the text grow while
// rows are written, and nothing may be lost or repeated at the seams.
TEST(DataAddon, LongKeysGrowTheTextWithoutLosingRows) {
    std::vector<MarketPrices> markets(2);
    markets[0].key = "US-A-Horde";
    markets[1].key = "US-B-Horde";
    std::vector<std::string> expected(300);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Keys are 1000 to 5999 zeros, chosen by 997 * i modulo 5000, followed by the index, so
        // every key is distinct and starts with 0. Row i = 3, for instance, is the second odd row
        // and belongs at index 150 + 1 = 151.
        PriceRow row{std::string(1000 + 997 * i % 5000, '0') + std::to_string(i), 7, {}, 1, 0.25};
        // Market A holds the even rows, then market B the odd ones.
        expected[i % 2 == 0 ? i / 2 : expected.size() / 2 + i / 2] = row.key + ",7,,1,0.25";
        markets[i % 2].rows.push_back(std::move(row));
    }
    std::vector<std::string> written;
    // Only row lines start with a zero; no header or closing line does.
    for (const auto& line : lines_of(render_data_lua(0, markets)))
        if (line.starts_with("0")) written.push_back(line);
    EXPECT_EQ(written, expected);
}

TEST(DataAddon, TocIsFixed) {
    EXPECT_EQ(qv::core::data_addon_toc(),
              "## Interface: 16001\n## Title: Quorvantile Data\n"
              "## Notes: Network prices for Quorvantile. The Quorvantile app keeps this up to date.\n"
              "## Author: tavik\n## Version: app\n\nData.lua\n");
    // The length pins the exact bytes too, such as the single blank line before Data.lua.
    EXPECT_EQ(qv::core::data_addon_toc().size(), 175u);
}

// Identifies one version of a file on disk. A replacement gives it a new inode and a write in
// place gives it a new modification time, so equal stamps before and after a call show the call
// left the file alone.
struct FileStamp {
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Seconds and nanoseconds joined into one nanosecond count, so even writes within the same
    // second compare unequal.
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

TEST(DataAddon, InstallThenUpdateThenLeaveAlone) {
    TempDir tmp;
    // Neither Interface nor AddOns exists yet; the first call must make them.
    const fs::path addons = tmp / "Interface" / "AddOns";  // created on the way
    const fs::path folder = addons / "Quorvantile_Data";

    auto first = qv::core::install_data_addon(addons, "one\n");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, AddonWrite::Installed);
    EXPECT_EQ(read_file(folder / "Quorvantile_Data.toc"), qv::core::data_addon_toc());
    EXPECT_EQ(read_file(folder / "Data.lua"), "one\n");

    // Stamps taken after the first write; the identical second call must keep both.
    const auto toc_stamp = stamp(folder / "Quorvantile_Data.toc");
    const auto lua_stamp = stamp(folder / "Data.lua");
    auto again = qv::core::install_data_addon(addons, "one\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, AddonWrite::Unchanged);
    EXPECT_EQ(stamp(folder / "Quorvantile_Data.toc"), toc_stamp);
    EXPECT_EQ(stamp(folder / "Data.lua"), lua_stamp);

    // Same size, other bytes: rewritten. A .toc someone edited is put back.
    qv::test::write_file(folder / "Quorvantile_Data.toc", "## edited\n");
    // Either file differing makes the call report Updated, and both files end with the expected
    // bytes.
    auto changed = qv::core::install_data_addon(addons, "two\n");
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, AddonWrite::Updated);
    EXPECT_EQ(read_file(folder / "Data.lua"), "two\n");
    EXPECT_EQ(read_file(folder / "Quorvantile_Data.toc"), qv::core::data_addon_toc());

    // A folder that exists but lacks the files counts as updated, not installed.
    fs::remove(folder / "Data.lua");
    auto refilled = qv::core::install_data_addon(addons, "two\n");
    ASSERT_TRUE(refilled);
    EXPECT_EQ(*refilled, AddonWrite::Updated);
}

// A FIFO under one of the files' names, or a link to one, would hold the read that decides
// whether to write until someone wrote into it: it is never opened, and a regular file with the
// addon's bytes replaces whatever stood there.
TEST(DataAddon, AFifoInAFilesPlaceIsReplacedWithoutBeingOpened) {
    struct Case {
        const char* name;
        const char* file;
        bool linked;  // the name is a link to the FIFO beside it
    };
    const std::vector<Case> cases{
        {"Data.lua", "Data.lua", false},
        {".toc", "Quorvantile_Data.toc", false},
        {"Data.lua a link", "Data.lua", true},
        {".toc a link", "Quorvantile_Data.toc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path folder = tmp / "Quorvantile_Data";
        fs::create_directories(folder);
        // In a linked case the FIFO sits outside the addon folder and the file name is a symlink
        // to it, so following the link would reach the FIFO.
        const fs::path fifo = c.linked ? tmp / "elsewhere" : folder / c.file;
        qv::test::FifoProbe probe(fifo);
        if (c.linked) fs::create_symlink(fifo, folder / c.file);

        auto result = qv::core::install_data_addon(tmp.path(), "prices\n");
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(*result, AddonWrite::Updated);
        // The probe sees any reader open the FIFO; install_data_addon must decide without opening
        // it.
        EXPECT_FALSE(probe.opened_for_reading());
        // symlink_status does not follow links, so this holds only if the link or FIFO itself was
        // replaced by a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / c.file)));
        EXPECT_EQ(read_file(folder / "Data.lua"), "prices\n");
        EXPECT_EQ(read_file(folder / "Quorvantile_Data.toc"), qv::core::data_addon_toc());
    }
}

TEST(DataAddon, SymlinkedFolderIsLeftAlone) {
    TempDir tmp;
    const fs::path target = tmp / "elsewhere";
    fs::create_directories(target);
    // One link to an existing empty folder and one dangling link, each in its own AddOns folder.
    for (const bool dangling : {false, true}) {
        const fs::path addons = tmp / (dangling ? "b" : "a");
        fs::create_directories(addons);
        fs::create_directory_symlink(dangling ? tmp / "missing" : target, addons / "Quorvantile_Data");
        auto result = qv::core::install_data_addon(addons, "text\n");
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, AddonWrite::Unchanged);
    }
    // Nothing was written through either link: the target stays empty, and the dangling link's
    // target is never made.
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(DataAddon, FolderBlockedByAFile) {
    TempDir tmp;
    qv::test::write_file(tmp / "Quorvantile_Data", "a file");
    auto result = qv::core::install_data_addon(tmp.path(), "text\n");
    ASSERT_FALSE(result);
    // The error is an Io error naming the blocked folder's path.
    EXPECT_EQ(result.error().kind(), qv::core::CoreError::Kind::Io);
    EXPECT_EQ(result.error().path(), tmp / "Quorvantile_Data");
}

// Two cached markets: a valid one at time 100, and one whose key the renderer drops at the later
// time 900.
SyncEngine engine_with_markets() {
    SyncEngine engine;
    MarketCache us;
    us.prices = {"US-A-Horde", 100, {{"19019", 2500000, std::nullopt, 3, 0.5}}};
    MarketCache bad;
    bad.prices = {"bad key", 900, {{"1", 1, 1, 1, 1.0}}};
    engine.state.markets.emplace("US-A-Horde", us);
    engine.state.markets.emplace("bad key", bad);
    return engine;
}

qv::core::GameInstall install_at(const fs::path& flavor, bool addon) {
    // The install's name is its last path component, such as _retail_; the final flag says whether
    // it takes the addon.
    return {flavor, flavor.filename().string(), {}, addon};
}

TEST(DataAddon, StageInstallsOnceReportsFailuresAndWritesNothingTheSecondTime) {
    TempDir tmp;
    // Three installs: _retail_ has a usable AddOns folder, _classic_ has a regular file where
    // AddOns should be, and _beta_ does not take the addon.
    const fs::path good = tmp / "game" / "_retail_" / "Interface" / "AddOns";
    const fs::path blocked = tmp / "game" / "_classic_" / "Interface" / "AddOns";
    const fs::path without_addon = tmp / "game" / "_beta_" / "Interface" / "AddOns";
    fs::create_directories(good);
    fs::create_directories(blocked.parent_path());
    fs::create_directories(without_addon);
    qv::test::write_file(blocked, "not a directory");
    auto engine = engine_with_markets();
    engine.installs = {install_at(tmp / "game" / "_classic_", true), install_at(tmp / "game" / "_beta_", false),
                       install_at(tmp / "game" / "_retail_", true)};

    qv::core::write_data_addons(engine, now);
    EXPECT_FALSE(fs::exists(without_addon / "Quorvantile_Data"));
    // Only the install that was written is remembered.
    EXPECT_EQ(engine.installed_dirs, std::vector<fs::path>{good});
    ASSERT_EQ(engine.activity.size(), 2u);
    // Activity lists the newest entry first, so _retail_, handled last, comes before the _classic_
    // failure.
    EXPECT_EQ(engine.activity[0].text, "Installed Quorvantile_Data in " + good.string());
    EXPECT_THAT(engine.activity[1].text, HasSubstr("Couldn't write prices: " + (blocked / "Quorvantile_Data").string()));
    ASSERT_TRUE(engine.last_error);
    const auto lua = read_file(good / "Quorvantile_Data" / "Data.lua");
    // The market with an invalid key is not written, yet its time counts for the file's.
    EXPECT_THAT(lua, HasSubstr("  generated = 900,\n"));
    EXPECT_THAT(lua, HasSubstr("19019,2500000,,3,0.5\n"));
    EXPECT_THAT(lua, ::testing::Not(HasSubstr("bad key")));

    const auto before = stamp(good / "Quorvantile_Data" / "Data.lua");
    const auto toc_before = stamp(good / "Quorvantile_Data" / "Quorvantile_Data.toc");
    // With _classic_ dropped, the second run meets only the already-current _retail_ folder.
    engine.installs.erase(engine.installs.begin());
    engine.activity.clear();
    qv::core::write_data_addons(engine, now + 60);
    EXPECT_TRUE(engine.activity.empty());
    // installed_dirs gains no duplicate entry.
    EXPECT_EQ(engine.installed_dirs.size(), 1u);
    // Equal stamps show the content was found current and neither file was rewritten.
    EXPECT_EQ(stamp(good / "Quorvantile_Data" / "Data.lua"), before);
    EXPECT_EQ(stamp(good / "Quorvantile_Data" / "Quorvantile_Data.toc"), toc_before);
}

TEST(DataAddon, NoCachedMarketTouchesNothing) {
    TempDir tmp;
    const fs::path folder = tmp / "_retail_" / "Interface" / "AddOns" / "Quorvantile_Data";
    fs::create_directories(folder);
    qv::test::write_file(folder / "Data.lua", "old prices\n");
    SyncEngine engine;
    engine.installs = {install_at(tmp / "_retail_", true)};
    // With no cached market there is nothing to render, so the old Data.lua stays and no .toc
    // appears.
    qv::core::write_data_addons(engine, now);
    EXPECT_EQ(read_file(folder / "Data.lua"), "old prices\n");
    EXPECT_FALSE(fs::exists(folder / "Quorvantile_Data.toc"));
    EXPECT_TRUE(engine.activity.empty());
}

// Loads Data.lua in the real Lua 5.1 interpreter and prints QuorvantileAppData back, one market
// or row per line, the row's fields split the way an addon would split them.
std::string read_back_with_lua(const fs::path& data_lua, const fs::path& script) {
    qv::test::write_file(script, R"LUA(
dofile(arg[1])
local d = QuorvantileAppData
print("format " .. d.format)
print("generated " .. string.format("%d", d.generated))
local keys = {}
for k in pairs(d.markets) do keys[#keys + 1] = k end
table.sort(keys)
for _, k in ipairs(keys) do
  local m = d.markets[k]
  print("market " .. k .. " " .. string.format("%d", m.t))
  for line in string.gmatch(m.rows, "([^\n]*)\n") do
    local key, value, min, qty, spd = string.match(line, "^([^,]*),([^,]*),([^,]*),([^,]*),([^,]*)$")
    print("row " .. key .. "|" .. value .. "|" .. min .. "|" .. qty .. "|" .. (tonumber(spd) or "none"))
  end
end
)LUA");
    // Both paths are wrapped in single quotes for the shell. stderr joins stdout, so a Lua error
    // shows in the text checked below.
    const std::string command = "lua5.1 '" + script.string() + "' '" + data_lua.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    // The loop below reads until fread returns 0, at the end of the output or on error.
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose gives the interpreter's exit status, which a Lua error makes non-zero.
    EXPECT_EQ(::pclose(pipe), 0) << out;
    return out;
}

TEST(DataAddon, RealLuaReadsBackTheCache) {
    TempDir tmp;
    SyncEngine engine;
    // Rows include one with every field, one with every field empty, the largest 64-bit value, a
    // sold per day that rounds to 0, and a row with only a minimum.
    const std::vector<MarketPrices> cache = {
        {"EU-Alpha-Alliance", 1765000000, {{"19019", 2500000, 2400000, 3, 0.5}, {"+7:-2", {}, {}, {}, {}}}},
        {"US-Mirewood-Horde", 1765000100,
         {{"2589", 18446744073709551615u, 0, 12, 1234.5678}, {"2589:1", 1, {}, {}, 0.004}, {"3", {}, 5, {}, 41.0}}},
        {"KR-Empty-Neutral", -3, {}},
    };
    for (const auto& prices : cache) {
        MarketCache cached;
        cached.prices = prices;
        engine.state.markets.emplace(prices.key, cached);
    }
    engine.installs = {install_at(tmp / "_retail_", true)};
    qv::core::write_data_addons(engine, now);
    const auto out =
        read_back_with_lua(tmp / "_retail_" / "Interface" / "AddOns" / "Quorvantile_Data" / "Data.lua", tmp / "dump.lua");

    const auto field = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string(); };
    // generated is the latest market time, 1765000100 from US-Mirewood-Horde.
    std::vector<std::string> expected = {"format 1", "generated 1765000100"};
    std::vector<const MarketPrices*> sorted;
    for (const auto& prices : cache) sorted.push_back(&prices);
    // Sorted by key to match table.sort in the script. These keys differ in their first letter, so
    // both orders agree.
    std::ranges::sort(sorted, {}, &MarketPrices::key);
    std::vector<std::pair<std::size_t, double>> sold;  // line index, value
    for (const auto* prices : sorted) {
        expected.push_back("market " + prices->key + " " + std::to_string(prices->generated));
        for (const auto& row : prices->rows) {
            expected.push_back("row " + row.key + "|" + field(row.value) + "|" + field(row.min) + "|" + field(row.qty) +
                               "|");
            // Rows with sold per day are noted by line so the number can be compared with a
            // tolerance; rows without it expect the script's none.
            if (row.sold_per_day) sold.emplace_back(expected.size() - 1, *row.sold_per_day);
            else expected.back() += "none";
        }
    }
    auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), expected.size()) << out;
    // Sold per day comes back rounded to cents.
    for (const auto& [index, value] : sold) {
        const auto bar = lines[index].rfind('|');
        // Rounding to cents moves a value by at most half a cent, so 1234.5678 reads back as
        // 1234.57. The 1e-9 absorbs floating-point error at that bound.
        EXPECT_NEAR(std::stod(lines[index].substr(bar + 1)), value, 0.005 + 1e-9) << lines[index];
        // With the number cut off, the rest of the line must match exactly.
        lines[index].erase(bar + 1);
    }
    EXPECT_EQ(lines, expected) << out;
}

}  // namespace
