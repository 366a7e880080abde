/*
 * Runs one sync pass and the stages that turn saved-variables files into upload records. Each
 * file's stat result is compared with seen_files, so only changed files are parsed. Each full scan
 * for a market key gets one record, keyed by scan id, and pending ones are held in pending_scans
 * for the upload stage. Once every file has been read, pending records without a held scan are
 * refused.
 */
#include "sync/pass.h"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include <fmt/format.h>

#include "discovery/discovery.h"
#include <qv/log.h>
#include "prices/market_key.h"
#include "fs/paths.h"
#include "sync/write_data_addons.h"
#include "sync/download_prices.h"
#include "savedvars/saved_variables.h"
#include "saturating.h"
#include "state/state_file.h"
#include "sync/save_when_changed.h"
#include "sync/snapshot.h"
#include "sync/upload_queue.h"
#include "sync/upload_stage.h"

namespace qv::core {
namespace {

// Gives the modification time to the nanosecond and the size; a file stat cannot read gives none,
// and the caller skips it without marking it seen.
std::optional<SeenFile> file_state(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return SeenFile{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                    static_cast<std::uint64_t>(st.st_size)};
}

// Random UUID as lowercase text: 36 characters plus the terminating null fill the 37-byte buffer.
std::string new_uuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

void record_scan(SyncEngine& engine, ScanRecord scan, std::int64_t read_at) {
    // A scan that is not full, or whose market is not a market key, gets no record and is not
    // held.
    if (scan.kind != "full" || !is_market_key(scan.market)) return;
    auto [it, created] = engine.state.uploads.try_emplace(scan.id);
    if (created) {
        UploadRecord& record = it->second;
        record.uuid = new_uuid();
        record.market = scan.market;
        record.time = scan.time;
        record.auctions = scan.auctions;
        record.status = engine.state.settings.share ? UploadStatus::Pending : UploadStatus::Skipped;
        record.attempts = 0;
        record.at = read_at;
    }
    // A scan whose record is no longer pending is not held again. Erasing it from freed_scans
    // marks the newly read data as whole.
    if (it->second.status == UploadStatus::Pending) {
        engine.freed_scans.erase(scan.id);
        std::string id = scan.id;
        engine.pending_scans.insert_or_assign(std::move(id), std::move(scan));
    }
}

bool prices_due(const SyncEngine& engine, std::int64_t now, bool force) {
    if (!engine.state.session) return false;
    if (force) return true;
    const auto& last = engine.state.last_download;
    // Example with price_interval 599: after a download at 1000, prices are due from 1600 on, and
    // only once now has also reached next_price_attempt.
    return (!last || saturating_sub(now, *last) > engine.timing.price_interval) && now >= engine.next_price_attempt;
}

}  // namespace

void read_changed_files(SyncEngine& engine) {
    for (const auto& install : engine.installs) {
        for (const auto& file : install.files) {
            const auto seen = file_state(file);
            if (!seen) continue;
            const std::string key = path_key(file.native());
            if (const auto known = engine.seen_files.find(key); known != engine.seen_files.end() && known->second == *seen)
                continue;

            auto loaded = load_saved_variables_file(file);
            if (!loaded) {
                log::sync().warn("{}: {}", file.string(), loaded.error().text());
                continue;
            }
            // A file that loads with no export is marked seen, so it is not parsed again until it
            // changes.
            if (!*loaded) {
                engine.seen_files.insert_or_assign(key, *seen);
                continue;
            }
            Export& exported = **loaded;
            // An export the addon has not finished writing carries no time yet: read it again later.
            if (!exported.written) continue;
            // Marked seen only once the export is finished, so an unfinished one is read again at
            // the next pass even when unchanged.
            engine.seen_files.insert_or_assign(key, *seen);
            const std::int64_t read_at = engine.clock();
            for (auto& scan : exported.scans) record_scan(engine, std::move(scan), read_at);
        }
    }
}

void refuse_vanished_scans(SyncEngine& engine) {
    for (const auto& install : engine.installs) {
        for (const auto& file : install.files) {
            // Any file not yet seen (unreadable, unparsable or unfinished) may still hold a scan,
            // so nothing is refused this pass.
            if (!engine.seen_files.contains(path_key(file.native()))) return;
        }
    }
    const std::int64_t now = engine.clock();
    for (auto& [id, record] : engine.state.uploads) {
        if (record.status == UploadStatus::Pending && !engine.pending_scans.contains(id)) {
            record.status = UploadStatus::Refused;
            record.at = now;
            record.note = "no longer in the game's saved variables";
        }
    }
}

Status sync_pass(SyncEngine& engine, std::int64_t now, bool force) {
    engine.last_error.reset();
    engine.installs = discover_installs(engine.state.settings.paths);

    read_changed_files(engine);
    refuse_vanished_scans(engine);

    if (engine.state.settings.share && engine.state.session) run_upload_stage(engine, now);
    // Signed out, a held scan would keep its megabytes for up to 30 days only to be refused.
    release_stale_scan_data(engine, now);
    if (prices_due(engine, now, force)) download_prices(engine, now);
    if (!engine.state.markets.empty()) write_data_addons(engine, now);
    prune_uploads(engine, now);

    save_state_when_changed(engine, now);
    return status_snapshot(engine);
}

}  // namespace qv::core
