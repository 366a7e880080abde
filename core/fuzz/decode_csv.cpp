// Scan data in the plain "csv" encoding. Beyond not crashing: rows that decode must come back
// unchanged when written out again in the plain form and decoded a second time.

#include <cstddef>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "scan/decode.h"

using qv::core::ScanRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScanRecord scan;
    scan.id = "fuzz";
    scan.encoding = "csv";
    scan.data.assign(reinterpret_cast<const char*>(data), size);
    const auto rows = qv::core::decode_scan_data(scan);
    if (!rows) {
        if (rows.error().kind() != qv::core::CoreError::Kind::Scan || rows.error().scan_id() != "fuzz") {
            __builtin_trap();
        }
        return 0;
    }

    std::string again = "key,count,buyout,minBid,timeLeft\n";
    for (const auto& r : *rows) {
        again += fmt::format("{}:{},{},{},{},{}\n", r.item_id, r.variant, r.count, r.buyout, r.min_bid, r.time_left);
    }
    scan.data = std::move(again);
    const auto reread = qv::core::decode_scan_data(scan);
    if (!reread || *reread != *rows) {
        __builtin_trap();
    }
    return 0;
}
