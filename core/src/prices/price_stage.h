#pragma once
// The price stage's requests and decisions, apart from the engine: the market list, which of its
// markets are fetched and with which entity tag, how each answer changes the cache, and what a
// failure keeps. The caller applies the outcome (the log lines, the retry time, the token).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <qv/error.h>

#include "net/api_client.h"
#include "prices/market_list.h"
#include "state/state.h"

namespace qv::core {

// Fetches the price file at `path` (relative to the prices base), sending `etag` as
// If-None-Match when there is one.
using MarketFileFetcher =
    std::function<Result<FetchResult>(std::string_view path, const std::optional<std::string>& etag)>;

struct MarketRequest {
    std::optional<std::string> etag;  // the cached copy's tag, when it is of the same path

    friend bool operator==(const MarketRequest&, const MarketRequest&) = default;
};

// What a price download that did not fail came to.
struct PriceUpdate {
    enum class Kind {
        // The list was taken in whole (or had not changed): keep `markets_etag` as the list's tag
        // and count the download as done now.
        Current,
        // The prices service refused the API token; the markets stored before it stay.
        Unauthorized,
    };
    Kind kind = Kind::Current;
    std::optional<std::string> markets_etag;
    std::uint32_t new_markets = 0;

    friend bool operator==(const PriceUpdate&, const PriceUpdate&) = default;
};

// None when the entry is not fetched: its key is not a market key, or the cached copy has the same
// path and prices at least as new as the list says.
std::optional<MarketRequest> market_request(const MarketEntry& entry, const MarketCaches& markets);

// The address of a price file: "{base}/{path}". A path that could leave the prices base (two dots
// in a row, a leading slash, "://") is refused with "bad market path {}".
Result<std::string> market_file_url(std::string_view prices_base, std::string_view path);

// The price file at `path` under the prices base; a path that could leave the base is refused
// without a request.
Result<FetchResult> fetch_market_file(const ApiClient& client, std::string_view api_token, std::string_view path,
                                      std::optional<std::string_view> etag);

// Takes in a market list body received with `list_etag`: fetches every market that changed, in
// list order, and stores what it reads (stamped `now`). A fully processed list prunes the unlisted
// markets. A 401 for a price file ends with Unauthorized. Any other failure is the error; the
// markets stored before it stay.
Result<PriceUpdate> take_market_list(MarketCaches& markets, std::int64_t now, std::string_view body,
                                     std::optional<std::string> list_etag, const MarketFileFetcher& fetch);

// The whole download: the market list, sent with `markets_etag`, then every changed price file.
Result<PriceUpdate> update_market_prices(const ApiClient& client, std::string_view api_token,
                                         MarketCaches& markets, const std::optional<std::string>& markets_etag,
                                         std::int64_t now);

}  // namespace qv::core
