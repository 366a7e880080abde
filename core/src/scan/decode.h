#pragma once
// Turns a scan's exported data text into its auctions.

#include <vector>

#include <qv/error.h>
#include "savedvars/scan_record.h"
#include "scan/auction_row.h"

namespace qv::core {

// Decodes the scan's `data` by its `encoding` ("csv" or "deflate+base64") into its rows, in the
// order of the data. Reads only `id`, `encoding` and `data`. The first bad byte, record or field
// refuses the whole scan: CoreError::scan with the scan's id and the reason; nothing is skipped or
// repaired, because a partial scan would be uploaded as if it were the whole market.
Result<std::vector<AuctionRow>> decode_scan_data(const ScanRecord& scan);

// The most text that inflating one scan yields; more is cut off here, without an error.
inline constexpr std::size_t kMaxInflatedScanBytes = 268'435'456;

}  // namespace qv::core
