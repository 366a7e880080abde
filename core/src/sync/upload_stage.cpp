/*
 * Sends each due pending scan to the server, one at a time, and records what became of it. Each
 * scan is checked for age and for a freed state, then decoded, encoded into a body and posted with
 * its texts as headers under the current API token. Outcomes go through record_upload_outcome,
 * except a failed send and a rejected token: both end the stage, leaving the remaining scans for a
 * later pass.
 */
#include "sync/upload_stage.h"

#include <fmt/format.h>

#include <algorithm>

#include "net/api_client.h"
#include "sync/session.h"
#include "saturating.h"
#include "scan/decode.h"
#include "scan/upload_body.h"
#include "sync/upload_queue.h"

namespace qv::core {
namespace {

// The scan's texts travel as HTTP headers; a control character there (a tab included, which
// no game or addon version holds) could end a header early and add one of its own, so such a
// scan is refused like one whose data cannot be read. The uuid comes back from state.json, which
// nothing else checks.
bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL count, so a tab (0x09) is refused, while bytes from 0x80 up, as
        // in UTF-8 text, pass.
        return byte < 0x20 || byte == 0x7F;
    });
}

// Gives the first fault in the order market, game version, addon version, uuid, or nullopt when
// none holds a control character.
std::optional<std::string> header_text_fault(const ScanRecord& scan, const UploadRecord& record) {
    if (has_control_character(scan.market)) return "the market holds a control character";
    if (has_control_character(scan.version)) return "the game version holds a control character";
    if (has_control_character(scan.addon)) return "the addon version holds a control character";
    if (has_control_character(record.uuid)) return "the scan's uuid holds a control character";
    return std::nullopt;
}

}  // namespace

void run_upload_stage(SyncEngine& engine, std::int64_t now) {
    for (const std::string& id : due_uploads(engine, now)) {
        // Held by due_uploads' own condition. Outcomes release it, so its market is kept apart.
        const ScanRecord& scan = engine.pending_scans.at(id);
        const std::string market = scan.market;

        if (is_too_old_to_send(engine, scan, now)) {
            record_upload_outcome(engine, id, now, UploadStatus::Refused, "older than a day");
            continue;
        }
        if (engine.freed_scans.contains(id)) {
            read_freed_scan_again(engine, id);
            continue;
        }

        // The header check and the decode share one Result, so a bad header text takes the same
        // refusal and problem report as unreadable data.
        auto rows = [&]() -> Result<std::vector<AuctionRow>> {
            if (auto fault = header_text_fault(scan, engine.state.uploads.at(id)))
                return std::unexpected(CoreError::scan(scan.id, *fault));
            return decode_scan_data(scan);
        }();
        if (!rows) {
            const std::string text = rows.error().text();
            record_upload_outcome(engine, id, now, UploadStatus::Refused, text);
            report_problem(engine, now, fmt::format("Couldn't read a {} scan: {}", market, text));
            continue;
        }
        const std::vector<std::uint8_t> body = encode_upload_body(*rows);

        const std::optional<std::string> token = current_api_token(engine, now);
        // Without a token the whole stage ends, not just this scan; the rows just decoded are
        // dropped and read again on a later pass.
        if (!token) return;

        const UploadRecord& record = engine.state.uploads.at(id);
        const UploadHeaders headers{
            .scan_id = record.uuid,
            .market = scan.market,
            .game_version = scan.version,
            .addon_version = scan.addon,
            .finished_at = scan.time,
            .build = scan.build,
            .interface = scan.interface,
            .auctions = rows->size(),
        };
        const UploadOutcome outcome = post_scan(
            engine.api, *token, headers,
            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));

        switch (outcome.kind) {
            case UploadOutcome::Kind::Accepted:
                record_upload_outcome(engine, id, now, UploadStatus::Uploaded, std::nullopt);
                log_activity(engine, now, fmt::format("Shared a {} scan ({} auctions)", market, rows->size()));
                break;
            case UploadOutcome::Kind::Duplicate:
                record_upload_outcome(engine, id, now, UploadStatus::Duplicate, std::nullopt);
                break;
            case UploadOutcome::Kind::Refused:
                record_upload_outcome(engine, id, now, UploadStatus::Refused, outcome.message);
                log_activity(engine, now, fmt::format("The server didn't take a {} scan: {}", market, outcome.message));
                break;
            case UploadOutcome::Kind::Unauthorized:
                // The stored token is cleared and this scan's record is left untouched.
                engine.api_token.reset();
                return;
            case UploadOutcome::Kind::Failed: {
                // A failed send keeps the record's status and only counts the attempt, stamps its
                // time and keeps the message, then ends the stage.
                UploadRecord& failed = engine.state.uploads.at(id);
                // Saturating, so a long run of failures holds attempts at its type's maximum
                // instead of wrapping to zero.
                failed.attempts = saturating_increment(failed.attempts);
                failed.at = now;
                failed.note = outcome.message;
                report_problem(engine, now, fmt::format("Couldn't upload a scan, will retry: {}", outcome.message));
                return;
            }
        }
    }
}

}  // namespace qv::core
