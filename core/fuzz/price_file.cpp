// Any bytes as a price file: no crash, no read outside the input, and what is accepted keeps the
// reader's promises (a market key, item keys only, finite non-negative sold per day).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "prices/market_key.h"
#include "prices/item_key.h"
#include "prices/price_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto prices = qv::core::parse_current_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!prices) return 0;
    if (!qv::core::is_market_key(prices->key)) std::abort();
    for (const auto& row : prices->rows) {
        if (!qv::core::is_item_key(row.key)) std::abort();
        if (row.sold_per_day && (!std::isfinite(*row.sold_per_day) || *row.sold_per_day < 0)) std::abort();
    }
    return 0;
}
