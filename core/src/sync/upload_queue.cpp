#include "sync/upload_queue.h"

#include <algorithm>

#include "saturating.h"

namespace qv::core {
bool is_too_old_to_send(const SyncEngine& engine, const ScanRecord& scan, std::int64_t now) noexcept {
    return saturating_sub(now, scan.time) > engine.timing.max_scan_age;
}

std::int64_t retry_delay(std::uint32_t attempts) noexcept {
    if (attempts == 0) return 0;
    const std::uint32_t shift = std::min<std::uint32_t>(attempts, 7) - 1;
    return std::min<std::int64_t>(std::int64_t{60} << shift, 3600);
}

std::vector<std::string> due_uploads(const SyncEngine& engine, std::int64_t now) {
    std::vector<std::string> due;
    for (const auto& [id, record] : engine.state.uploads) {
        if (record.status != UploadStatus::Pending || !engine.pending_scans.contains(id)) continue;
        // now ≥ at + delay, without forming at + delay: `at` comes from the state file.
        if (record.attempts == 0 || saturating_sub(now, record.at) >= retry_delay(record.attempts))
            due.push_back(id);
    }
    return due;
}

void record_upload_outcome(SyncEngine& engine, const std::string& scan_id, std::int64_t now, UploadStatus status,
                           std::optional<std::string> note) {
    if (const auto it = engine.state.uploads.find(scan_id); it != engine.state.uploads.end()) {
        UploadRecord& record = it->second;
        record.status = status;
        record.at = now;
        record.attempts = saturating_increment(record.attempts);
        record.note = std::move(note);
    }
    engine.pending_scans.erase(scan_id);
    engine.freed_scans.erase(scan_id);
}

void release_stale_scan_data(SyncEngine& engine, std::int64_t now) {
    for (auto& [id, scan] : engine.pending_scans) {
        if (!is_too_old_to_send(engine, scan, now) || engine.freed_scans.contains(id)) continue;
        std::string().swap(scan.data);
        engine.freed_scans.insert(id);
    }
}

void read_freed_scan_again(SyncEngine& engine, const std::string& scan_id) {
    engine.pending_scans.erase(scan_id);
    engine.freed_scans.erase(scan_id);
    // Which file a held scan came from is not kept. Reading every file once more, as a start does,
    // is a fair price for a clock set back by more than a day.
    engine.seen_files.clear();
}

void prune_uploads(SyncEngine& engine, std::int64_t now) {
    std::erase_if(engine.state.uploads, [&](const auto& entry) {
        if (saturating_sub(now, entry.second.time) <= engine.timing.prune_age) return false;
        // A held scan without its record could never be sent; keeping it would only hold memory
        // (a scan can be megabytes) until the program ends.
        engine.pending_scans.erase(entry.first);
        engine.freed_scans.erase(entry.first);
        return true;
    });
}

}  // namespace qv::core
