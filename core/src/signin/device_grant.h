#pragma once
// A small client of the OAuth 2.0 device authorization grant (RFC 8628) over the shared HTTP
// agent: the device authorization request, the polling of the token endpoint with its rhythm,
// and the reading of the server's answers. Written here because no maintained C++ library for it
// is packaged for the systems we build on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_agent.h"

namespace qv::core {

// Why an exchange of the grant did not give what was asked for. The kinds are kept apart because
// the sign-in words each differently.
struct DeviceGrantError {
    enum class Kind {
        Transport,    // no connection, time-out, a body that could not be read whole
        Parse,        // a body that is not the answer it should be (an error status whose body is
                      // no JSON error answer, a success whose body is no valid answer)
        ErrorAnswer,  // the server's JSON error answer (RFC 6749 section 5.2)
        Other,        // a success whose content type is not JSON, an empty body
    };
    Kind kind = Kind::Other;
    // The client's description of the failure; for ErrorAnswer the answer's own fields, below.
    std::string description;
    // Parse: the body as received, for callers that look at what the server sent instead.
    std::string body;
    // ErrorAnswer: the fields of the answer.
    std::string error;
    std::optional<std::string> error_description;
    std::optional<std::string> error_uri;

    // ErrorAnswer: "{error}: {description} (see {uri})", the last two parts only when present.
    // Otherwise the description.
    std::string text() const;
};

// The device authorization answer (RFC 8628 section 3.2).
struct DeviceAuthorization {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;  // also read from the older name "verification_url"
    std::optional<std::string> verification_uri_complete;
    std::uint64_t expires_in = 0;
    std::optional<std::uint64_t> interval;  // seconds
};

struct DeviceGrantClient {
    std::string client_id;
    std::string device_authorization_url;
    std::string token_url;
};

// The waits between polls. The defaults are RFC 8628's; tests shorten them.
struct PollRhythm {
    // When the answer names no interval.
    std::chrono::milliseconds default_interval = std::chrono::seconds(5);
    // Added for good on every "slow_down".
    std::chrono::milliseconds slow_down_step = std::chrono::seconds(5);
    // A failed request doubles the interval, but never beyond this.
    std::chrono::milliseconds backoff_cap = std::chrono::seconds(10);
};

// application/x-www-form-urlencoded: every byte but ASCII letters, digits and "-._~" as %XX.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// Sends one request of the grant with the shared agent (its time limits apply) and reads every
// response whole, whatever its status, up to the default body limit. A body that cannot be read
// is a transport failure like a refused connection.
HttpResult oauth_http_adapter(const HttpAgent& agent, const HttpRequest& request);

// The device authorization request (RFC 8628 section 3.1).
std::expected<DeviceAuthorization, DeviceGrantError> request_device_authorization(const HttpAgent& agent,
                                                                                   const DeviceGrantClient& client);

// Polls the token endpoint (RFC 8628 sections 3.4 and 3.5) until the server gives the access
// token or ends the grant, sleeping the calling thread between polls. The first poll goes out at
// once. The deadline is the start plus `limit`, whatever the answer's expires_in; once it has
// passed, the polling ends as an "expired_token" answer. Failed requests don't end it; they
// lengthen the interval.
std::expected<std::string, DeviceGrantError> poll_device_token(const HttpAgent& agent,
                                                               const DeviceGrantClient& client,
                                                               const DeviceAuthorization& authorization,
                                                               std::chrono::milliseconds limit,
                                                               const PollRhythm& rhythm = {});

}  // namespace qv::core
