/*
 * Decides, for each entry of a market list, whether to fetch it; builds price-file addresses; and
 * applies a fetched list to the engine's state. The requests themselves go through the supplied
 * callback. Each changed file is parsed with parse_current_json and stored under the list's key
 * before the next entry is asked for, so a failure midway keeps the markets already stored.
 */
#include "prices/price_download.h"

#include <fmt/format.h>

#include "prices/market_key.h"
#include "prices/price_file.h"
#include "text/quoted_text.h"

namespace qv::core {

std::optional<MarketRequest> market_request(const MarketEntry& entry,
                                            const std::map<std::string, MarketCache, std::less<>>& markets) {
    if (!is_market_key(entry.key)) return std::nullopt;
    const auto cached = markets.find(entry.key);
    // A market not yet cached, or cached from another path, is fetched without an entity tag,
    // since any old tag belongs to a different file.
    if (cached == markets.end()) return MarketRequest{};
    if (cached->second.path != entry.path) return MarketRequest{};
    // With cached prices generated at 100, an entry saying 100 is skipped, while one saying 101 is
    // fetched with the cached tag.
    if (cached->second.prices.generated >= entry.generated) return std::nullopt;
    return MarketRequest{cached->second.etag};
}

Result<std::string> market_file_url(std::string_view prices_base, std::string_view path) {
    // The tests match substrings, so ".." anywhere, as in "a..b/x.json", is refused too.
    if (path.find("..") != std::string_view::npos || path.starts_with('/') ||
        path.find("://") != std::string_view::npos)
        return std::unexpected(CoreError::price_data("bad market path " + quoted_text(path)));
    return fmt::format("{}/{}", prices_base, path);
}

void fail_price_download(SyncEngine& engine, std::int64_t now, const CoreError& error) {
    report_problem(engine, now, fmt::format("Couldn't download prices: {}", error.text()));
    // With now at 1000, the next price attempt waits until 1060.
    engine.next_price_attempt = now + 60;
}

void take_market_list(SyncEngine& engine, std::int64_t now, std::string_view body,
                      std::optional<std::string> list_etag, const MarketFileFetcher& fetch) {
    const auto list = parse_market_list(body);
    if (!list) return fail_price_download(engine, now, list.error());

    auto& markets = engine.state.markets;
    std::uint32_t new_markets = 0;
    for (const auto& entry : list->markets) {
        const auto request = market_request(entry, markets);
        if (!request) continue;
        auto fetched = fetch(entry.path, request->etag);
        // A failed fetch stops the loop at once. Neither the pruning nor the list tag below is
        // applied, so the next pass gets the full list body again and retries the markets still
        // out of date.
        if (!fetched) return fail_price_download(engine, now, fetched.error());
        switch (fetched->kind) {
            case FetchResult::Kind::Unauthorized:
                // As with markets.json, a 401 only drops the token; state is left for the next
                // pass to redo.
                engine.api_token.reset();
                return;
            case FetchResult::Kind::NotModified:
                continue;
            case FetchResult::Kind::Body:
                break;
        }
        auto prices = parse_current_json(fetched->body);
        if (!prices) return fail_price_download(engine, now, prices.error());
        // The file names its own market, and one holding another key is refused rather than stored
        // under the list's key.
        if (prices->key != entry.key)
            return fail_price_download(engine, now,
                                       CoreError::price_data(fmt::format("{} holds {}", entry.path, prices->key)));
        // The stored copy keeps its path, tag and fetch time with the prices; new_markets counts
        // both first downloads and updates.
        markets.insert_or_assign(entry.key,
                                 MarketCache{entry.path, std::move(fetched->etag), now, std::move(*prices)});
        ++new_markets;
    }

    // Pruning comes only after every entry was handled, so an unfinished list never drops cached
    // markets.
    retain_listed_markets(markets, *list);
    engine.state.markets_etag = std::move(list_etag);
    if (new_markets > 0) log_activity(engine, now, fmt::format("Downloaded new prices for {} market(s)", new_markets));
    engine.state.last_download = now;
}

}  // namespace qv::core
