/*
 * Downloads market prices in stages. update_market_prices asks for markets.json with the stored
 * list tag: a not-modified answer keeps that tag, a 401 gives Unauthorized, and a body goes to
 * take_market_list. That function walks the list in order, lets market_request decide whether and
 * with which tag each entry is fetched, fetches through the given fetcher, parses, checks the key
 * and overwrites that market's cache entry. Pruning and the new list tag come only after the loop
 * finishes, so an error or 401 midway keeps the markets stored so far and returns no new tag.
 */
#include "prices/price_stage.h"

#include <iterator>
#include <string>

#include <fmt/format.h>

#include "prices/market_key.h"
#include "prices/price_file.h"
#include "text/quoted_text.h"

namespace qv::core {
namespace {

// The view points into the caller's string, so it is valid only while that optional lives; each
// use here passes it straight into a call.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

PriceUpdate unauthorized() {
    PriceUpdate update;
    update.kind = PriceUpdate::Kind::Unauthorized;
    return update;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A byte that may stand as it is in a URL's path: RFC 3986's unreserved characters, its
// sub-delimiters, ":", "@" and the "/" between segments.
bool is_path_byte(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// The market list names paths as text ("US/Realm Name/current.json"); the address gets every byte
// a path cannot hold percent-encoded. A "%" that already begins an escape stays, so a list that
// encodes its paths itself is not encoded twice.
std::string percent_encoded_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        // A "%" counts as an escape only when two hex digits follow it, and the bounds check makes
        // sure both exist. "a%20b" passes unchanged, while "50%" becomes "50%25".
        const bool escape = c == '%' && i + 2 < path.size() && is_hex_digit(path[i + 1]) && is_hex_digit(path[i + 2]);
        if (is_path_byte(c) || escape) {
            out += c;
        } else {
            // The cast makes a byte of 0x80 or above print as exactly two hex digits; for example,
            // "é" in UTF-8 becomes "%C3%A9".
            fmt::format_to(std::back_inserter(out), "%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

}  // namespace

std::optional<MarketRequest> market_request(const MarketEntry& entry, const MarketCaches& markets) {
    if (!is_market_key(entry.key)) return std::nullopt;
    const auto cached = markets.find(entry.key);
    // With nothing cached, or a cache entry for another path, the file is fetched without a tag,
    // because an old tag would belong to a different file.
    if (cached == markets.end()) return MarketRequest{};
    if (cached->second.path != entry.path) return MarketRequest{};
    // Equal generation times count as up to date, so the market is skipped.
    if (cached->second.prices.generated >= entry.generated) return std::nullopt;
    return MarketRequest{cached->second.etag};
}

Result<std::string> market_file_url(std::string_view prices_base, std::string_view path) {
    // The raw path is checked before encoding, so the two-dot, leading-slash and "://" forms are
    // refused as written.
    if (path.find("..") != std::string_view::npos || path.starts_with('/') ||
        path.find("://") != std::string_view::npos)
        return std::unexpected(CoreError::price_data("bad market path " + quoted_text(path)));
    return fmt::format("{}/{}", prices_base, percent_encoded_path(path));
}

Result<FetchResult> fetch_market_file(const ApiClient& client, std::string_view api_token, std::string_view path,
                                      std::optional<std::string_view> etag) {
    auto url = market_file_url(client.prices_url, path);
    if (!url) return std::unexpected(url.error());
    return get_with_etag(client, *url, api_token, etag);
}

Result<PriceUpdate> take_market_list(MarketCaches& markets, std::int64_t now, std::string_view body,
                                     std::optional<std::string> list_etag, const MarketFileFetcher& fetch) {
    const auto list = parse_market_list(body);
    if (!list) return std::unexpected(list.error());

    PriceUpdate update;
    for (const auto& entry : list->markets) {
        const auto request = market_request(entry, markets);
        if (!request) continue;
        auto fetched = fetch(entry.path, request->etag);
        if (!fetched) return std::unexpected(fetched.error());
        switch (fetched->kind) {
            case FetchResult::Kind::Unauthorized: return unauthorized();
            // The cached copy stays as it is: its fetch stamp is not renewed and it is not
            // counted.
            case FetchResult::Kind::NotModified: continue;
            case FetchResult::Kind::Body: break;
        }
        auto prices = parse_current_json(fetched->body);
        if (!prices) return std::unexpected(prices.error());
        // A file whose key differs from its list entry is rejected, so it cannot be stored under
        // another market's key.
        if (prices->key != entry.key)
            return std::unexpected(CoreError::price_data(fmt::format("{} holds {}", entry.path, prices->key)));
        markets.insert_or_assign(entry.key,
                                 MarketCache{entry.path, std::move(fetched->etag), now, std::move(*prices)});
        ++update.new_markets;
    }

    // Pruning is reached only when every entry was handled; an early return leaves unlisted
    // markets in place.
    retain_listed_markets(markets, *list);
    update.markets_etag = std::move(list_etag);
    return update;
}

Result<PriceUpdate> update_market_prices(const ApiClient& client, std::string_view api_token,
                                         MarketCaches& markets, const std::optional<std::string>& markets_etag,
                                         std::int64_t now) {
    auto list = get_with_etag(client, client.prices_url + "/markets.json", api_token, as_view(markets_etag));
    if (!list) return std::unexpected(list.error());
    switch (list->kind) {
        case FetchResult::Kind::NotModified: {
            PriceUpdate unchanged;
            // The previous list tag is handed back so the caller can keep sending it.
            unchanged.markets_etag = markets_etag;
            return unchanged;
        }
        case FetchResult::Kind::Unauthorized: return unauthorized();
        case FetchResult::Kind::Body: break;
    }
    return take_market_list(markets, now, list->body, std::move(list->etag),
                            [&](std::string_view path, const std::optional<std::string>& etag) {
                                return fetch_market_file(client, api_token, path, as_view(etag));
                            });
}

}  // namespace qv::core
