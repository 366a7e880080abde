#pragma once
// The price stage of a pass, on the engine: the market list and every changed price file, into
// the cache.

#include <cstdint>

#include <qv/error.h>

#include "prices/price_stage.h"
#include "sync/engine.h"

namespace qv::core {

// What a download's outcome does to the engine. A failure is reported as "Couldn't download
// prices: {}" and the next attempt waits `price_retry`; a refused token is dropped quietly, so the
// next pass fetches a fresh one at once; a current list moves `markets_etag` and `last_download`
// and logs the count of new markets.
void apply_price_update(SyncEngine& engine, std::int64_t now, const Result<PriceUpdate>& update);

// Problems are reported on the engine; nothing here fails otherwise.
void download_prices(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
