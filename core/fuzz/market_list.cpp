// Any bytes as markets.json: no crash and no read outside the input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "prices/market_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)qv::core::parse_market_list(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
