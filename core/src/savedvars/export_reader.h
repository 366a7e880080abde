#pragma once
// Reading the converted QuorvantileExport value into an Export. Malformed scans are dropped here,
// not reported: one bad scan must not hide the good ones of the same file.

#include <cstdint>
#include <optional>
#include <string_view>

#include <qv/error.h>
#include "savedvars/scan_record.h"
#include "savedvars/value_tree.h"

namespace qv::core {

// Fails with "QuorvantileExport is not a table" unless the tree is a map. Takes the tree by value
// so that a caller done with it can move the (large) scan data in instead of copying it.
Result<Export> read_export_table(ValueTree tree);

// None unless the tree is a map with a usable "id".
std::optional<ScanRecord> scan_from_lua(ValueTree tree);

// `value` null stands for a missing entry.
std::optional<std::int64_t> lua_number_to_int(const ValueTree* value);

// An optional sign and one or more decimal digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_scan_key(std::string_view text);

void copy_addon_into_scans(Export& exported);

}  // namespace qv::core
