#pragma once
// Which recorded scans are due for upload, how an attempt ends, and the pruning of old records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/engine.h"

namespace qv::core {

// Seconds to wait after the attempts made so far: 60, 120, 240, ... capped at 3600.
std::int64_t retry_delay(std::uint32_t attempts) noexcept;

// The ids of pending records whose scans are held and whose retry delay has passed, in id order.
std::vector<std::string> due_uploads(const SyncEngine& engine, std::int64_t now);

// Ends an attempt: the record takes the status and note, `at` = now, one more attempt; the held
// scan is released.
void record_upload_outcome(SyncEngine& engine, const std::string& scan_id, std::int64_t now, UploadStatus status,
                           std::optional<std::string> note);

// Whether the held scan is past the engine's `max_scan_age` at `now`: such a scan is refused
// instead of sent.
bool is_too_old_to_send(const SyncEngine& engine, const ScanRecord& scan, std::int64_t now) noexcept;

// Frees the data of every held scan past the age limit and notes it in `freed_scans`. Such a scan
// can only be refused, but that happens at the next upload stage, which waits for a session; its
// record and its place in the held scans stay, so the outcome is the one it would have had.
void release_stale_scan_data(SyncEngine& engine, std::int64_t now);

// For a freed scan that is no longer too old (the clock was set back): lets go of the empty copy
// and forgets which saved-variables files were read, so that the next pass reads them again and
// holds the scan once more with its data. Until then its record waits, pending and not due.
void read_freed_scan_again(SyncEngine& engine, const std::string& scan_id);

// Drops the records whose scan is older than the engine's `prune_age` (30 days by default), with
// their held scans; `at` plays no part.
void prune_uploads(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
