#pragma once
// Saved-variables files of the companion addon, built scan by scan, for the tests of everything
// that reads them (the sync pass, the upload stage, end-to-end runs). The encoding and quoting are
// the generator's, so these files look like the game's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "savedvars/scan_record.h"
#include "scan/auction_row.h"

namespace qv::test {

// The CSV text the addon writes for these rows, in their order.
std::string auction_csv(std::span<const core::AuctionRow> rows);

// `count` rows of made-up auctions from `seed`, in no particular order (some items repeat).
std::vector<core::AuctionRow> some_rows(std::size_t count, std::uint64_t seed = 1);

// A full scan of `market` at `time` holding `rows`, with the addon's usual other fields; `data`
// in "deflate+base64" unless `encoding` says "csv" (any other encoding keeps the CSV text).
core::ScanRecord full_scan(std::string id, std::string market, std::int64_t time,
                           std::span<const core::AuctionRow> rows, std::string encoding = "deflate+base64");

// A saved-variables file whose QuorvantileExport holds the scans in their order. The export's
// `addon` text is `addon`; `written` none leaves the field out, as a half-written export has it.
std::string export_file(std::span<const core::ScanRecord> scans, std::optional<std::int64_t> written = 1'765'000'000,
                        std::string_view addon = "1.4.2");

}  // namespace qv::test
