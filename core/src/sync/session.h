#pragma once
// The engine's side of the site session: the commands SignIn and SignOut, the look into a
// pending sign-in's channel, and the short-lived API token that the ingest and prices services
// take for the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <qv/command.h>

#include "signin/device_signin.h"
#include "sync/engine.h"

namespace qv::core {

// The command SignIn: a new sign-in replaces a pending one; a failed start leaves it pending.
SignInReply start_sign_in(SyncEngine& engine, const SignInSettings& settings = {});

// Ends the pending sign-in whose approval page the command will not open: nobody can approve
// its code, and the page must not ask the user to. Its polling thread talks to nobody from then on.
void end_unopened_sign_in(SyncEngine& engine, std::string_view url);

// Looks whether the pending sign-in has an outcome, without waiting. True when a session was
// just stored (the worker then runs a forced pass); it is saved at once with the engine's
// credential store, which must be set, and a failed save is reported but changes nothing else.
bool poll_sign_in(SyncEngine& engine, std::int64_t now);

// The API token for the ingest and prices services, fetched again once it is `lifetime` old.
// None without a session or when the site gave none; the reason has been reported then.
std::optional<std::string> current_api_token(SyncEngine& engine, std::int64_t now,
                                             const SignInSettings& settings = {});

// Ends the session here and, when there was one, on the site. The local sign-out always
// happens; a failed request to the site is only logged. The session leaves the keyring and
// state.json with the next save.
void end_session(SyncEngine& engine, std::int64_t now);

}  // namespace qv::core
