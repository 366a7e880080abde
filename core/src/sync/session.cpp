/*
 * Carries the site session: start_sign_in stores a pending device sign-in, poll_sign_in drains its
 * channel without waiting and stores the session from a token, current_api_token trades the
 * session for a cached short-lived token, and end_session clears it. Session, account and cached
 * token are reset together whenever the session changes, so a token never outlives the session
 * that fetched it.
 */
#include "sync/session.h"

#include <utility>

#include <fmt/format.h>

#include <qv/log.h>

#include "net/api_client.h"
#include "saturating.h"
#include "state/state_file.h"

namespace qv::core {

SignInReply start_sign_in(SyncEngine& engine, const SignInSettings& settings) {
    auto pending = start_device_authorization(engine.api.agent, engine.api.site_url, settings);
    // The error goes back and any earlier pending sign-in stays untouched.
    if (!pending) return std::unexpected(std::move(pending.error()));
    // The prompt is copied out before the pending sign-in is moved into the engine.
    SignInPrompt prompt{.code = pending->code, .url = pending->url};
    engine.pending_sign_in = std::move(*pending);
    return prompt;
}

void end_unopened_sign_in(SyncEngine& engine, std::string_view url) {
    log::sync().warn("the site's sign-in page {} is not one to open; the sign-in ends", url);
    engine.pending_sign_in.reset();
}

bool poll_sign_in(SyncEngine& engine, std::int64_t now) {
    if (!engine.pending_sign_in) return false;
    auto received = engine.pending_sign_in->receiver.try_recv();
    // With nothing received yet it returns false at once; a channel closed without a message is
    // handled as an error outcome.
    if (!received && received.error() != RecvError::Disconnected) return false;
    SignInOutcome outcome =
        received ? std::move(*received) : SignInOutcome{SignInOutcome::Kind::Error, "sign-in stopped"};
    engine.pending_sign_in.reset();

    switch (outcome.kind) {
        case SignInOutcome::Kind::Refused: log_activity(engine, now, "Sign-in refused on the site"); return false;
        case SignInOutcome::Kind::Expired: log_activity(engine, now, "Sign-in timed out; try again"); return false;
        case SignInOutcome::Kind::Error:
            report_problem(engine, now, fmt::format("Couldn't sign in: {}", outcome.text));
            return false;
        case SignInOutcome::Kind::Token: break;
    }

    std::optional<std::string> account;
    // A failed account lookup is only logged; the session is still stored, with no account name.
    if (auto name = fetch_session(engine.api, outcome.text)) {
        account = std::move(*name);
    } else {
        log::sync().warn("account name: {}", name.error().text());
    }
    engine.state.session = std::move(outcome.text);
    engine.state.account = account;
    // The cached API token came from the earlier session, if any, so it is dropped.
    engine.api_token.reset();
    engine.last_error.reset();
    log_activity(engine, now, account ? fmt::format("Signed in as {}", *account) : std::string("Signed in"));
    if (!engine.credentials) fatal("the sync engine has no credential store");
    if (auto saved = save_state(engine.state, engine.data_dir, *engine.credentials); !saved)
        report_problem(engine, now, fmt::format("Couldn't save settings: {}", saved.error().text()));
    return true;
}

std::optional<std::string> current_api_token(SyncEngine& engine, std::int64_t now, const SignInSettings& settings) {
    if (!engine.state.session) return std::nullopt;
    // A signed difference: a clock that went back keeps the token rather than asking again.
    if (engine.api_token && saturating_sub(now, engine.api_token->fetched_at) < settings.api_token_lifetime)
        return engine.api_token->token;

    // Example with a lifetime of 300: a token fetched at 1000 is reused through 1299 and fetched
    // again from 1300.
    auto fetched = fetch_api_token(engine.api, *engine.state.session);
    if (!fetched) {
        report_problem(engine, now, fmt::format("Couldn't reach {}: {}", engine.api.site_url, fetched.error().text()));
        return std::nullopt;
    }
    // The site answered but gave no token: the session is taken as ended and cleared here.
    if (!*fetched) {
        engine.state.session.reset();
        engine.state.account.reset();
        engine.api_token.reset();
        report_problem(engine, now,
                       "Signed out of the Quorvantile network. Sign in again to share scans and get prices.");
        return std::nullopt;
    }
    engine.api_token = ApiToken{.token = **fetched, .fetched_at = now};
    return std::move(**fetched);
}

void end_session(SyncEngine& engine, std::int64_t now) {
    // Clears the session before the request, so the local sign-out stands even when the site call
    // fails.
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
