/*
 * Converts the state records to and from state.json's text. Reading goes through one Types table,
 * built once, that gives the generic reader each record's keys, value types and status names;
 * parse_state fills a default State from it and returns the reader's error on any fault. Writing
 * is a hand-written write_json per record that emits the same key names in the same order as the
 * table, with small helpers for value-or-null fields. The two sides share no code, so a key that
 * is renamed or added must change in both.
 */
#include "state/state_json.h"

namespace qv::core {
namespace {

using json::ArrayForm;
using json::field;

// Members are initialised in declaration order, and later ones are built from earlier ones
// (strings and optional_string in settings, status in upload, row in rows, rows in prices, prices
// in cache, upload and cache in the maps, all of them in state). Each member must therefore stay
// declared after what it uses.
struct Types {
    json::OptionalType<std::string> optional_string{json::string_type()};
    json::OptionalType<std::uint64_t> optional_u64{json::u64_type()};
    json::OptionalType<double> optional_f64{json::f64_type()};
    json::OptionalType<std::int64_t> optional_i64{json::i64_type()};
    json::VectorType<std::string> strings{json::string_type()};

    // These are the reader's names for each status. The writer spells a status through
    // upload_status_name instead, so the two must agree or a saved status will not read back.
    json::EnumType<UploadStatus> status{"enum UploadStatus",
                                        {{"pending", UploadStatus::Pending},
                                         {"uploaded", UploadStatus::Uploaded},
                                         {"duplicate", UploadStatus::Duplicate},
                                         {"refused", UploadStatus::Refused},
                                         {"skipped", UploadStatus::Skipped}}};

    // Every Settings key is flagged false, as is every State key below, while the other records
    // flag their required fields true. Missing Settings and State keys therefore keep their
    // defaults, so a file that lacks a newer setting still loads.
    json::RecordType<Settings> settings{"struct Settings",
                                        ArrayForm::defaults_at_end,
                                        {
                                            field<&Settings::share>("share", json::bool_type(), false),
                                            field<&Settings::paths>("paths", strings, false),
                                            field<&Settings::staging>("staging", json::bool_type(), false),
                                            field<&Settings::auto_update>("auto_update", json::bool_type(), false),
                                            field<&Settings::site_url>("site_url", optional_string, false),
                                            field<&Settings::ingest_url>("ingest_url", optional_string, false),
                                            field<&Settings::prices_url>("prices_url", optional_string, false),
                                        }};

    // note is the only field flagged false. This matches the writer, which leaves the note key out
    // when there is no note.
    json::RecordType<UploadRecord> upload{"struct UploadRecord",
                                          ArrayForm::exact,
                                          {
                                              field<&UploadRecord::uuid>("uuid", json::string_type(), true),
                                              field<&UploadRecord::market>("market", json::string_type(), true),
                                              field<&UploadRecord::time>("time", json::i64_type(), true),
                                              field<&UploadRecord::auctions>("auctions", json::i64_type(), true),
                                              field<&UploadRecord::status>("status", status, true),
                                              field<&UploadRecord::attempts>("attempts", json::u32_type(), true),
                                              field<&UploadRecord::at>("at", json::i64_type(), true),
                                              field<&UploadRecord::note>("note", optional_string, false),
                                          }};

    json::RecordType<PriceRow> row{"struct PriceRow",
                                   ArrayForm::exact,
                                   {
                                       field<&PriceRow::key>("key", json::string_type(), true),
                                       field<&PriceRow::value>("value", optional_u64, false),
                                       field<&PriceRow::min>("min", optional_u64, false),
                                       field<&PriceRow::qty>("qty", optional_u64, false),
                                       field<&PriceRow::sold_per_day>("sold_per_day", optional_f64, false),
                                   }};
    json::VectorType<PriceRow> rows{row};

    json::RecordType<MarketPrices> prices{"struct MarketPrices",
                                          ArrayForm::exact,
                                          {
                                              field<&MarketPrices::key>("key", json::string_type(), true),
                                              field<&MarketPrices::generated>("generated", json::i64_type(), true),
                                              field<&MarketPrices::rows>("rows", rows, true),
                                          }};

    json::RecordType<MarketCache> cache{"struct MarketCache",
                                        ArrayForm::exact,
                                        {
                                            field<&MarketCache::path>("path", json::string_type(), true),
                                            field<&MarketCache::etag>("etag", optional_string, false),
                                            field<&MarketCache::fetched_at>("fetched_at", json::i64_type(), true),
                                            field<&MarketCache::prices>("prices", prices, true),
                                        }};

    // The writer emits both maps as JSON objects whose keys are the map keys: scan ids for
    // uploads, market keys for markets.
    json::MapType<decltype(State::uploads)> uploads{upload};
    json::MapType<decltype(State::markets)> markets{cache};

    json::RecordType<State> state{"struct State",
                                  ArrayForm::defaults_at_end,
                                  {
                                      field<&State::settings>("settings", settings, false),
                                      field<&State::session>("session", optional_string, false),
                                      field<&State::account>("account", optional_string, false),
                                      field<&State::uploads>("uploads", uploads, false),
                                      field<&State::markets_etag>("markets_etag", optional_string, false),
                                      field<&State::markets>("markets", markets, false),
                                      field<&State::last_download>("last_download", optional_i64, false),
                                  }};
};

// The table is built on the first call and kept for the process. A function-local static is
// initialised exactly once, even when threads race, so parse_state never rebuilds it.
const Types& types() {
    static const Types t;
    return t;
}

// Writes the string or JSON null. It serves every optional string key except note, which is left
// out when empty, and session, which State writes on its own terms.
void optional_string(json::Writer& out, const std::optional<std::string>& value) {
    if (value) {
        out.string(*value);
    } else {
        out.null();
    }
}

void optional_u64(json::Writer& out, const std::optional<std::uint64_t>& value) {
    if (value) {
        out.unsigned_integer(*value);
    } else {
        out.null();
    }
}

}  // namespace

void write_json(json::Writer& out, UploadStatus status) { out.string(upload_status_name(status)); }

void write_json(json::Writer& out, const Settings& s) {
    out.begin_object();
    out.key("share");
    out.boolean(s.share);
    out.key("paths");
    out.begin_array();
    for (const auto& p : s.paths) out.string(p);
    out.end_array();
    out.key("staging");
    out.boolean(s.staging);
    out.key("auto_update");
    out.boolean(s.auto_update);
    out.key("site_url");
    optional_string(out, s.site_url);
    out.key("ingest_url");
    optional_string(out, s.ingest_url);
    out.key("prices_url");
    optional_string(out, s.prices_url);
    out.end_object();
}

void write_json(json::Writer& out, const UploadRecord& r) {
    out.begin_object();
    out.key("uuid");
    out.string(r.uuid);
    out.key("market");
    out.string(r.market);
    out.key("time");
    out.integer(r.time);
    out.key("auctions");
    out.integer(r.auctions);
    out.key("status");
    write_json(out, r.status);
    out.key("attempts");
    out.unsigned_integer(r.attempts);
    out.key("at");
    out.integer(r.at);
    // Without a note the key is omitted rather than written as null. The reader permits this
    // because note is the one field of this record flagged false.
    if (r.note) {
        out.key("note");
        out.string(*r.note);
    }
    out.end_object();
}

void write_json(json::Writer& out, const PriceRow& row) {
    out.begin_object();
    out.key("key");
    out.string(row.key);
    out.key("value");
    optional_u64(out, row.value);
    out.key("min");
    optional_u64(out, row.min);
    out.key("qty");
    optional_u64(out, row.qty);
    out.key("sold_per_day");
    if (row.sold_per_day) {
        out.number(*row.sold_per_day);  // null when not finite
    } else {
        out.null();
    }
    out.end_object();
}

void write_json(json::Writer& out, const MarketPrices& prices) {
    out.begin_object();
    out.key("key");
    out.string(prices.key);
    out.key("generated");
    out.integer(prices.generated);
    out.key("rows");
    out.begin_array();
    for (const auto& row : prices.rows) write_json(out, row);
    out.end_array();
    out.end_object();
}

void write_json(json::Writer& out, const MarketCache& cache) {
    out.begin_object();
    out.key("path");
    out.string(cache.path);
    out.key("etag");
    optional_string(out, cache.etag);
    out.key("fetched_at");
    out.integer(cache.fetched_at);
    out.key("prices");
    write_json(out, cache.prices);
    out.end_object();
}

// Keys follow the order of the table. keyring_session, keyring_unusable and keep_aside_as are
// never written, so a State read back from this text has them at their defaults.
void write_json(json::Writer& out, const State& state) {
    out.begin_object();
    out.key("settings");
    write_json(out, state.settings);
    // The session goes into the file only while no keyring can hold it.
    if (state.keyring_unusable && state.session) {
        out.key("session");
        out.string(*state.session);
    }
    out.key("account");
    optional_string(out, state.account);
    out.key("uploads");
    out.begin_object();
    // std::map iterates in ascending key order, so the same uploads always produce the same bytes.
    for (const auto& [id, record] : state.uploads) {
        out.key(id);
        write_json(out, record);
    }
    out.end_object();
    out.key("markets_etag");
    optional_string(out, state.markets_etag);
    out.key("markets");
    out.begin_object();
    // state is const here, so this loop uses MarketCaches' const iterators. Writing the file
    // therefore takes no fresh version of the cache.
    for (const auto& [key, cache] : state.markets) {
        out.key(key);
        write_json(out, cache);
    }
    out.end_object();
    out.key("last_download");
    // Written inline because no optional_i64 helper exists; an absent value becomes null.
    if (state.last_download) {
        out.integer(*state.last_download);
    } else {
        out.null();
    }
    out.end_object();
}

// Reads into a default State, so every key allowed to be missing keeps its default. For example,
// the text {} yields share true, auto_update true, no session and empty maps. On a fault the
// partly filled state is dropped and only the error is returned.
std::expected<State, json::ReadError> parse_state(std::string_view text) {
    State state;
    if (auto read = json::read(text, types().state, state); !read) return std::unexpected(std::move(read.error()));
    return state;
}

}  // namespace qv::core
