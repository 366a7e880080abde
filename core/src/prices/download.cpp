/*
 * Runs the network side of the price stage. It fetches markets.json with the stored entity tag,
 * then hands a changed list to take_market_list. The fetcher it passes builds each price file's
 * address through market_file_url and sends that market's cached tag. Without an API token the
 * pass ends before any request.
 */
#include "prices/download.h"

#include "signin/device_signin.h"
#include "prices/price_download.h"

namespace qv::core {

Result<FetchResult> fetch_market_file(const ApiClient& client, std::string_view api_token, std::string_view path,
                                      std::optional<std::string_view> etag) {
    // The path comes from the downloaded list, so it is checked first, and a refused path comes
    // back as an error without a request being made.
    auto url = market_file_url(client.prices_url, path);
    if (!url) return std::unexpected(url.error());
    return get_with_etag(client, *url, api_token, etag);
}

void download_prices(SyncEngine& engine, std::int64_t now) {
    const std::optional<std::string> token = current_api_token(engine, now);
    if (!token) return;

    const auto& list_etag = engine.state.markets_etag;
    auto list = get_with_etag(engine.api, engine.api.prices_url + "/markets.json", *token,
                              list_etag ? std::optional<std::string_view>(*list_etag) : std::nullopt);
    if (!list) {
        fail_price_download(engine, now, list.error());
        return;
    }
    // NotModified only moves last_download and leaves the cache and markets_etag as they are, so
    // price files are looked at only when the list itself changed.
    switch (list->kind) {
        case FetchResult::Kind::NotModified:
            engine.state.last_download = now;
            return;
        case FetchResult::Kind::Unauthorized:
            // A fresh token is fetched next pass; nothing else moves, so that pass tries at once.
            engine.api_token.reset();
            return;
        case FetchResult::Kind::Body:
            break;
    }
    take_market_list(engine, now, list->body, list->etag,
                     [&](std::string_view path, const std::optional<std::string>& etag) {
                         return fetch_market_file(engine.api, *token, path,
                                                  etag ? std::optional<std::string_view>(*etag) : std::nullopt);
                     });
}

}  // namespace qv::core
