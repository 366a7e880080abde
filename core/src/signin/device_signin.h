#pragma once
// Signing in to the site with the device grant.
//
// A sign-in runs on its own detached thread, which polls the site and sends one outcome over a
// channel; the worker only looks into that channel (poll_sign_in in sync/session.h) and never
// waits on it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "signin/device_grant.h"
#include <qv/error.h>
#include "net/http_agent.h"
#include "signin/sign_in_types.h"

namespace qv::core {

inline constexpr std::string_view sign_in_client_id = "quorvantile-app";

struct SignInSettings {
    // How long a sign-in polls at most, whatever expires_in the site gives.
    std::chrono::milliseconds limit = std::chrono::seconds(600);
    PollRhythm rhythm;
    // How long a fetched API token is used (seconds of the engine's clock).
    std::int64_t api_token_lifetime = 1800;
};

// Asks the site for a device code under `site` (the base without trailing "/") and starts the
// polling thread. The failure texts are what the user sees in the page.
Result<PendingSignIn> start_device_authorization(const HttpAgent& agent, const std::string& site,
                                                 const SignInSettings& settings = {});

// The body of the polling thread: polls until an outcome and sends it; nobody listening drops it.
void sign_in_poll_thread(DeviceGrantClient client, DeviceAuthorization authorization, HttpAgent agent,
                         SignInSettings settings, Sender<SignInOutcome> sender);

}  // namespace qv::core
