/*
 * Turns the device grant into the app's sign-in. start_device_authorization checks both endpoint
 * URLs, asks for a device code and detaches a thread running sign_in_poll_thread. It returns the
 * user code, the address to show and the receiving end of the channel. Errors at the start are
 * worded for the user by start_failure. The thread maps the polling result to one SignInOutcome
 * through outcome_of.
 */
#include "signin/device_signin.h"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <qv/log.h>

#include "net/absolute_url.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace qv::core {

namespace {

// A site without the device endpoint answers with its HTML page; that is worth its own words.
bool looks_like_markup(std::string_view body) {
    // The body is decoded lossily, so invalid bytes don't stop the scan. The first non-space
    // scalar decides: leading whitespace before '<' still counts as markup, and an empty or
    // all-space body does not.
    const std::string text = to_lossy_utf8(body);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (!is_unicode_space(c)) return c == U'<';
    }
    return false;
}

CoreError start_failure(const DeviceGrantError& error) {
    switch (error.kind) {
        case DeviceGrantError::Kind::Transport:
            return CoreError::other(fmt::format("Couldn't reach the Quorvantile site: {}", error.text()));
        case DeviceGrantError::Kind::Parse:
            // Only Parse errors keep the body, so only they can be recognised as an HTML page;
            // other Parse bodies fall through to the general wording.
            if (looks_like_markup(error.body)) return CoreError::other("The Quorvantile site doesn't offer sign-in yet.");
            break;
        case DeviceGrantError::Kind::ErrorAnswer:
        case DeviceGrantError::Kind::Other: break;
    }
    return CoreError::other(fmt::format("Couldn't start signing in: {}", error.text()));
}

SignInOutcome outcome_of(std::expected<std::string, DeviceGrantError> polled) {
    using Kind = SignInOutcome::Kind;
    if (polled) return {Kind::Token, std::move(*polled)};
    const DeviceGrantError& error = polled.error();
    switch (error.kind) {
        case DeviceGrantError::Kind::ErrorAnswer:
            if (error.error == "access_denied") return {Kind::Refused, {}};
            if (error.error == "expired_token") return {Kind::Expired, {}};
            break;
        case DeviceGrantError::Kind::Other:
            // Other failures are matched on their text: "expired" or "timeout" anywhere in the
            // description counts as expiry.
            if (error.description.find("expired") != std::string::npos ||
                error.description.find("timeout") != std::string::npos)
                return {Kind::Expired, {}};
            break;
        case DeviceGrantError::Kind::Parse:
        case DeviceGrantError::Kind::Transport: break;
    }
    // Transport and Parse failures, and error codes not handled above, carry the error's text to
    // the receiver.
    return {Kind::Error, error.text()};
}

}  // namespace

Result<PendingSignIn> start_device_authorization(const HttpAgent& agent, const std::string& site,
                                                 const SignInSettings& settings) {
    DeviceGrantClient client{
        .client_id = std::string(sign_in_client_id),
        .device_authorization_url = site + "/api/auth/device/code",
        .token_url = site + "/api/auth/device/token",
    };
    for (const std::string* url : {&client.device_authorization_url, &client.token_url}) {
        // Refused here, before the first request, so that a broken site setting reads as one.
        auto scheme = absolute_url_scheme(*url);
        // A URL whose scheme can't be found, or isn't one requests accept, fails as a network
        // error naming the URL.
        if (!scheme) return std::unexpected(CoreError::network(fmt::format("{}: {}", *url, scheme.error())));
        if (!is_request_scheme(*scheme))
            return std::unexpected(CoreError::network(fmt::format("{}: unsupported URL scheme {}", *url, *scheme)));
    }

    auto authorization = request_device_authorization(agent, client);
    if (!authorization) return std::unexpected(start_failure(authorization.error()));

    auto [sender, receiver] = make_channel<SignInOutcome>();
    PendingSignIn pending{
        .receiver = std::move(receiver),
        .code = authorization->user_code,
        .url = authorization->verification_uri_complete.value_or(authorization->verification_uri),
    };
    try {
        // std::thread copies or moves its arguments, so the thread owns its client, authorization,
        // agent, settings and sender after this call returns.
        std::thread(sign_in_poll_thread, std::move(client), std::move(*authorization), agent, settings,
                    std::move(sender))
            .detach();
    } catch (const std::system_error&) {
        // A thread that can't be spawned ends the process, although the device code has already
        // been issued.
        fatal("failed to spawn thread");
    }
    return pending;
}

void sign_in_poll_thread(DeviceGrantClient client, DeviceAuthorization authorization, HttpAgent agent,
                         SignInSettings settings, Sender<SignInOutcome> sender) {
    // A sign-in that was replaced or dropped has no receiver any more; its outcome goes nowhere.
    (void)sender.send(outcome_of(poll_device_token(agent, client, authorization, settings.limit, settings.rhythm)));
}

}  // namespace qv::core
