#pragma once
// Everything the sync core keeps between runs: the records behind state.json.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The price cache: one MarketCache per market key, in byte order of key. It carries a version
// that every change takes afresh from one counter of the process, so whatever was made from the
// cache (the data addon, the saved state.json) is known to be current by comparing one number,
// however the change was made: a market replaced, pruned, or a row edited in place. Reading goes
// through the const members; each member that gives write access counts as a change when called,
// so a reference it gave serves the change at hand and is not kept.
class MarketCaches {
public:
    using Map = std::map<std::string, MarketCache, std::less<>>;
    using key_type = Map::key_type;
    using mapped_type = Map::mapped_type;
    using value_type = Map::value_type;
    using const_iterator = Map::const_iterator;

    MarketCaches() : version_(fresh_version()) {}
    MarketCaches(std::initializer_list<value_type> entries) : entries_(entries), version_(fresh_version()) {}
    // A copy holds what the original holds, so it keeps its version.
    MarketCaches(const MarketCaches&) = default;
    MarketCaches& operator=(const MarketCaches&) = default;
    // What is moved from is left empty, which is a change of its own.
    MarketCaches(MarketCaches&& other) noexcept
        : entries_(std::move(other.entries_)), version_(std::exchange(other.version_, fresh_version())) {
        other.entries_.clear();
    }
    MarketCaches& operator=(MarketCaches&& other) noexcept {
        if (this != &other) {
            entries_ = std::move(other.entries_);
            other.entries_.clear();
            version_ = std::exchange(other.version_, fresh_version());
        }
        return *this;
    }

    std::uint64_t version() const { return version_; }

    const Map& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_iterator find(std::string_view key) const { return entries_.find(key); }
    bool contains(std::string_view key) const { return entries_.contains(key); }
    const MarketCache& at(std::string_view key) const { return find_or_throw(key)->second; }

    // Write access; each call is a change.
    Map& edit() {
        version_ = fresh_version();
        return entries_;
    }
    MarketCache& at(std::string_view key) {
        const auto it = edit().find(key);
        if (it == entries_.end()) throw_missing();
        return it->second;
    }
    MarketCache& operator[](const std::string& key) { return edit()[key]; }
    template <class... Args>
    std::pair<Map::iterator, bool> emplace(Args&&... args) {
        return edit().emplace(std::forward<Args>(args)...);
    }
    template <class Value>
    std::pair<Map::iterator, bool> insert_or_assign(std::string key, Value&& value) {
        return edit().insert_or_assign(std::move(key), std::forward<Value>(value));
    }
    void clear() { edit().clear(); }
    // Removes the markets the predicate picks; a change only when it removed any.
    template <class Predicate>
    std::size_t erase_if(Predicate pick) {
        const std::size_t before = entries_.size();
        std::erase_if(entries_, pick);
        if (entries_.size() != before) version_ = fresh_version();
        return before - entries_.size();
    }

    // Equal contents, whatever the versions.
    friend bool operator==(const MarketCaches& a, const MarketCaches& b) { return a.entries_ == b.entries_; }

private:
    static std::uint64_t fresh_version();
    [[noreturn]] static MarketCache& throw_missing();
    const_iterator find_or_throw(std::string_view key) const {
        const auto it = entries_.find(key);
        if (it == entries_.end()) throw_missing();
        return it;
    }

    Map entries_;
    std::uint64_t version_;
};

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
