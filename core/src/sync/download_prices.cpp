/*
 * Runs the price stage of a pass. It gets an API token, has the price stage refresh the cached
 * markets against the saved list etag, and then applies the outcome to the engine's state and
 * retry schedule.
 */
#include "sync/download_prices.h"

#include <fmt/format.h>

#include "sync/session.h"

namespace qv::core {

void apply_price_update(SyncEngine& engine, std::int64_t now, const Result<PriceUpdate>& update) {
    if (!update) {
        report_problem(engine, now, fmt::format("Couldn't download prices: {}", update.error().text()));
        // For example, with now 1000 and price_retry 300, the next attempt comes at 1300.
        engine.next_price_attempt = now + engine.timing.price_retry;
        return;
    }
    switch (update->kind) {
        case PriceUpdate::Kind::Unauthorized:
            // A fresh token is fetched next pass; nothing else moves, so that pass tries at once.
            engine.api_token.reset();
            return;
        case PriceUpdate::Kind::Current: break;
    }
    // Only a current list reaches this point. last_download is stamped even when no market was
    // new.
    engine.state.markets_etag = update->markets_etag;
    if (update->new_markets > 0)
        log_activity(engine, now, fmt::format("Downloaded new prices for {} market(s)", update->new_markets));
    engine.state.last_download = now;
}

void download_prices(SyncEngine& engine, std::int64_t now) {
    const std::optional<std::string> token = current_api_token(engine, now);
    // Without a token this pass downloads nothing, and next_price_attempt is left as it was.
    if (!token) return;
    apply_price_update(engine, now,
                       update_market_prices(engine.api, *token, engine.state.markets, engine.state.markets_etag, now));
}

}  // namespace qv::core
