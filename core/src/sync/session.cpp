#include "sync/session.h"

#include <utility>

#include "net/api_client.h"
#include <qv/log.h>

namespace qv::core {

void end_session(SyncEngine& engine, std::int64_t now) {
    if (auto session = std::exchange(engine.state.session, std::nullopt)) {
        if (auto ended = post_sign_out(engine.api, *session); !ended)
            log::sync().warn("couldn't end the session on {}: {}", engine.api.site_url, ended.error().text());
    }
    engine.state.account.reset();
    engine.api_token.reset();
    // Dropping the receiver leaves a running polling thread talking to nobody.
    engine.pending_sign_in.reset();
    log_activity(engine, now, "Signed out");
}

}  // namespace qv::core
