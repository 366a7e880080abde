#pragma once
// One market's price file (current.json) into a MarketPrices record.

#include <string_view>

#include <qv/error.h>
#include "state/state.h"

namespace qv::core {

// Reads a price file: `format` 1, a valid `market` key, `columns` naming at least "key", and the
// `rows` whose key cell is an item key. Cells of "value", "min" and "qty" become unsigned 64-bit
// numbers (rounded half away from zero, saturated at both ends), "soldPerDay" a finite,
// non-negative double. Errors are CoreError::price_data.
Result<MarketPrices> parse_current_json(std::string_view bytes);

}  // namespace qv::core
