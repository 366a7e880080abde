#pragma once
// The ingest service's upload body: the rows of one scan in a canonical order, column by column
// ("QVS1"), compressed as one zstd frame.

#include <cstdint>
#include <span>
#include <vector>

#include "scan/auction_row.h"

namespace qv::core {

// The uncompressed QVS1 bytes: "QVS1", the row count, then the item-id differences, the zigzag
// variants, counts, buyouts and minimum bids as unsigned LEB128, then one raw time-left byte per
// row, all in the canonical order. The given rows are not changed.
std::vector<std::uint8_t> encode_qvs1(std::span<const AuctionRow> rows);

// encode_qvs1 compressed at zstd level 12. Cannot fail: a zstd failure on a buffer in memory ends
// the process.
std::vector<std::uint8_t> encode_upload_body(std::span<const AuctionRow> rows);

}  // namespace qv::core
