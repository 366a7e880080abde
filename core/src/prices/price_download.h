#pragma once
// The price stage's decisions and bookkeeping, apart from the requests themselves: which markets
// of a fresh market list are fetched and with which entity tag, how each answer changes the cache,
// and what a failure keeps. The caller supplies the fetching of one price file.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/api_client.h"
#include <qv/error.h>
#include "prices/market_list.h"
#include "state/state.h"
#include "sync/engine.h"

namespace qv::core {

// Fetches the price file at `path` (relative to the prices base), sending `etag` as
// If-None-Match when there is one.
using MarketFileFetcher =
    std::function<Result<FetchResult>(std::string_view path, const std::optional<std::string>& etag)>;

struct MarketRequest {
    std::optional<std::string> etag;  // the cached copy's tag, when it is of the same path

    friend bool operator==(const MarketRequest&, const MarketRequest&) = default;
};

// None when the entry is not fetched: its key is not a market key, or the cached copy has the same
// path and prices at least as new as the list says.
std::optional<MarketRequest> market_request(const MarketEntry& entry,
                                            const std::map<std::string, MarketCache, std::less<>>& markets);

// The address of a price file: "{base}/{path}". A path that could leave the prices base (two dots
// in a row, a leading slash, "://") is refused with "bad market path {}".
Result<std::string> market_file_url(std::string_view prices_base, std::string_view path);

// Takes in a market list body received with `list_etag`: fetches every market that changed, in
// list order, and stores what it reads. A fully processed list prunes the unlisted markets, moves
// `markets_etag` and `last_download` and logs the count of new markets. A 401 for a price file
// drops the cached API token and ends quietly. Any other failure is reported and retried in 60 s;
// the markets stored before it stay, nothing else moves.
void take_market_list(SyncEngine& engine, std::int64_t now, std::string_view body,
                      std::optional<std::string> list_etag, const MarketFileFetcher& fetch);

// "Couldn't download prices: {}", and no new attempt for 60 seconds.
void fail_price_download(SyncEngine& engine, std::int64_t now, const CoreError& error);

}  // namespace qv::core
