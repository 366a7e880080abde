#pragma once
// Everything the sync core keeps between runs: the records behind state.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qv/status.h>

namespace qv::core {

struct Settings {
    bool share = true;
    std::vector<std::string> paths;
    bool staging = false;
    bool auto_update = true;
    std::optional<std::string> site_url;
    std::optional<std::string> ingest_url;
    std::optional<std::string> prices_url;

    friend bool operator==(const Settings&, const Settings&) = default;
};

std::optional<UploadStatus> upload_status_from_name(std::string_view name);

struct UploadRecord {
    std::string uuid;
    std::string market;
    std::int64_t time = 0;
    std::int64_t auctions = 0;
    UploadStatus status = UploadStatus::Pending;
    std::uint32_t attempts = 0;
    std::int64_t at = 0;
    std::optional<std::string> note;

    friend bool operator==(const UploadRecord&, const UploadRecord&) = default;
};

struct PriceRow {
    std::string key;  // item id, optionally ":" and the variant
    std::optional<std::uint64_t> value;
    std::optional<std::uint64_t> min;
    std::optional<std::uint64_t> qty;
    std::optional<double> sold_per_day;

    friend bool operator==(const PriceRow&, const PriceRow&) = default;
};

struct MarketPrices {
    std::string key;
    std::int64_t generated = 0;
    std::vector<PriceRow> rows;

    friend bool operator==(const MarketPrices&, const MarketPrices&) = default;
};

struct MarketCache {
    std::string path;
    std::optional<std::string> etag;
    std::int64_t fetched_at = 0;
    MarketPrices prices;

    friend bool operator==(const MarketCache&, const MarketCache&) = default;
};

using MarketCaches = std::map<std::string, MarketCache, std::less<>>;  // by market key

struct State {
    Settings settings;
    std::optional<std::string> session;
    std::optional<std::string> account;
    std::map<std::string, UploadRecord, std::less<>> uploads;  // by scan id, bytewise ascending
    std::optional<std::string> markets_etag;
    MarketCaches markets;  // bytewise ascending
    std::optional<std::int64_t> last_download;

    // What the keyring is known to hold: unknown (outer none), nothing, or a token. Never stored.
    std::optional<std::optional<std::string>> keyring_session;
    // Set once the keyring failed; the session then goes into the file. Never stored.
    bool keyring_unusable = false;
    // The name beside state.json under which the next save first keeps the file that the load
    // found but could not read or parse, so that the fresh state written over it does not
    // destroy what may still be recovered by hand. Never stored.
    std::optional<std::string> keep_aside_as;

    friend bool operator==(const State&, const State&) = default;
};

}  // namespace qv::core
