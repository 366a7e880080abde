#pragma once
// The price stage of a pass: the market list and every changed price file, into the cache.

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/api_client.h"
#include <qv/error.h>
#include "sync/engine.h"

namespace qv::core {

// The price file at `path` under the prices base; a path that could leave the base is refused
// without a request.
Result<FetchResult> fetch_market_file(const ApiClient& client, std::string_view api_token, std::string_view path,
                                      std::optional<std::string_view> etag);

// Problems are reported on the engine; nothing here fails otherwise.
void download_prices(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
