#pragma once
#include <cstdint>

namespace qv::core {

// One auction of a scan, as the addon reports it.
struct AuctionRow {
    std::uint32_t item_id = 0;
    std::int32_t variant = 0;
    std::uint32_t count = 0;
    std::uint64_t buyout = 0;
    std::uint64_t min_bid = 0;
    std::uint8_t time_left = 0;

    friend bool operator==(const AuctionRow&, const AuctionRow&) = default;
};

}  // namespace qv::core
