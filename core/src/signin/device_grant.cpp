/*
 * Implements the device grant's two exchanges. request_device_authorization posts the client id
 * once, and poll_device_token posts one fixed token request again and again until an answer ends
 * it. Both send through oauth_http_adapter and hand the response to read_answer, which checks the
 * status, content type and emptiness before reading the body with one of the JSON record types;
 * each record type is a function-local static built on first use. Checks that belong to one record
 * run in its make function after the JSON is read. An ErrorAnswer keeps the server's error code,
 * which the polling loop inspects to wait, slow down or stop.
 */
#include "signin/device_grant.h"

#include <algorithm>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include <qv/error.h>

#include "json/reader.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace qv::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view device_code_grant = "urn:ietf:params:oauth:grant-type:device_code";

// Far beyond any interval a server means, and far enough below the range of milliseconds that
// doubling and adding never overflow.
constexpr std::uint64_t longest_interval_seconds = std::uint64_t{1} << 31;

// Only for failures that are not ErrorAnswer: the answer fields stay empty, so text() returns the
// description.
DeviceGrantError failure(DeviceGrantError::Kind kind, std::string description, std::string body = {}) {
    DeviceGrantError error;
    error.kind = kind;
    error.description = std::move(description);
    error.body = std::move(body);
    return error;
}

// "application/json", also with parameters, and the structured "+json" types.
bool is_json_content_type(std::string_view value) {
    // Only the media type before the first ';' is compared, trimmed of spaces and tabs and
    // lowercased; for example " Application/JSON; charset=utf-8" becomes "application/json". A
    // "+json" suffix counts only with a '/' in the type.
    std::string_view media = value.substr(0, value.find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    const std::string type = ascii_lower(media);
    return type == "application/json" || (type.find('/') != std::string::npos && type.ends_with("+json"));
}

// The answers as the reader fills them; checked and turned into the public records after.
struct AuthorizationBody {
    std::string device_code;
    std::string user_code;
    // Both spellings are optional to the reader; device_authorization_of requires one of them.
    std::optional<std::string> verification_uri;
    std::optional<std::string> verification_url;
    std::optional<std::string> verification_uri_complete;
    // Optional to the reader, but device_authorization_of refuses its absence with its own
    // "missing field" message.
    std::optional<std::uint64_t> expires_in;
    std::optional<std::uint64_t> interval;
};

struct TokenBody {
    std::string access_token;
};

struct ErrorBody {
    std::string error;
    std::optional<std::string> error_description;
    std::optional<std::string> error_uri;
};

// Absent and null both mean "not given".
const json::OptionalType<std::string>& optional_text() {
    // Built once on the first call (a static local is initialised thread-safely) and shared by
    // every optional string field.
    static const json::OptionalType<std::string> type(json::string_type());
    return type;
}

const json::OptionalType<std::uint64_t>& optional_count() {
    static const json::OptionalType<std::uint64_t> type(json::u64_type());
    return type;
}

const json::RecordType<AuthorizationBody>& authorization_type() {
    using B = AuthorizationBody;
    static const json::RecordType<B> type(
        "struct DeviceAuthorization", json::ArrayForm::exact,
        {json::field<&B::device_code>("device_code", json::string_type(), true),
         json::field<&B::user_code>("user_code", json::string_type(), true),
         json::field<&B::verification_uri>("verification_uri", optional_text(), false),
         json::field<&B::verification_url>("verification_url", optional_text(), false),
         json::field<&B::verification_uri_complete>("verification_uri_complete", optional_text(), false),
         json::field<&B::expires_in>("expires_in", optional_count(), false),
         json::field<&B::interval>("interval", optional_count(), false)});
    return type;
}

const json::RecordType<TokenBody>& token_type() {
    static const json::RecordType<TokenBody> type(
        "struct TokenAnswer", json::ArrayForm::exact,
        {json::field<&TokenBody::access_token>("access_token", json::string_type(), true)});
    return type;
}

const json::RecordType<ErrorBody>& error_type() {
    using B = ErrorBody;
    static const json::RecordType<B> type("struct ErrorAnswer", json::ArrayForm::exact,
                                          {json::field<&B::error>("error", json::string_type(), true),
                                           json::field<&B::error_description>("error_description", optional_text(), false),
                                           json::field<&B::error_uri>("error_uri", optional_text(), false)});
    return type;
}

// Every answer of the grant is a JSON object; the reader would also take a record's values as an
// array.
bool starts_object(std::string_view body) {
    // A leading byte order mark is skipped; only space, tab, CR and LF count as whitespace before
    // the '{'.
    body.remove_prefix(byte_order_mark_length(body));
    const auto first = body.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && body[first] == '{';
}

// Why a body is not the object it should be: not JSON at all (the place of the fault, never the
// bytes around it), or JSON of another shape.
struct BodyFault {
    bool syntax = false;
    std::string message;
};

template <class R>
std::expected<R, BodyFault> read_object(std::string_view body, const json::TypeOf<R>& type) {
    R record{};
    // The order of checks matters. A syntax fault is reported first, even for a body that is no
    // object. A well-formed array or scalar is refused next, even if the reader filled the record
    // from it. Only then is the reader's own shape fault reported. For example, a token body of
    // ["abc"] is refused as not an object.
    auto done = json::read(body, type, record);
    if (!done && done.error().syntax) return std::unexpected(BodyFault{true, done.error().text()});
    if (!starts_object(body)) return std::unexpected(BodyFault{false, "the answer is not a JSON object"});
    if (!done) return std::unexpected(BodyFault{false, done.error().message});
    return record;
}

std::expected<DeviceAuthorization, std::string> device_authorization_of(AuthorizationBody body) {
    // When both are given, verification_uri wins; verification_url is only the fallback.
    auto uri = body.verification_uri ? std::move(body.verification_uri) : std::move(body.verification_url);
    if (!uri) return std::unexpected(std::string("missing field `verification_uri`"));
    if (!body.expires_in) return std::unexpected(std::string("missing field `expires_in`"));
    // interval stays optional; poll_device_token treats absent and 0 alike.
    return DeviceAuthorization{.device_code = std::move(body.device_code),
                               .user_code = std::move(body.user_code),
                               .verification_uri = std::move(*uri),
                               .verification_uri_complete = std::move(body.verification_uri_complete),
                               .expires_in = *body.expires_in,
                               .interval = body.interval};
}

std::expected<std::string, std::string> access_token_of(TokenBody body) {
    // The token goes out again in an Authorization header; a line break in it would start a
    // header of its own there.
    if (!is_safe_header_value(body.access_token))
        return std::unexpected(std::string("`access_token` holds a control character"));
    return std::move(body.access_token);
}

DeviceGrantError error_answer_of(ErrorBody body) {
    DeviceGrantError answer;
    answer.kind = DeviceGrantError::Kind::ErrorAnswer;
    answer.error = std::move(body.error);
    answer.error_description = std::move(body.error_description);
    answer.error_uri = std::move(body.error_uri);
    // description is filled from text(), so callers reading description see the same words as
    // text().
    answer.description = answer.text();
    return answer;
}

// The successful answer read as `type` and made into the record by `make`, or why there is none
// ("the server's answer (HTTP 200) is no {what}: ..."). The content type of a success is looked
// at before its body, so an HTML page served as such is not taken for a broken answer; an error
// status gives the server's error answer.
template <class Body, class Make>
auto read_answer(const HttpResponse& response, const json::TypeOf<Body>& type, std::string_view what, Make make)
    -> std::expected<typename std::invoke_result_t<Make, Body>::value_type, DeviceGrantError> {
    using Kind = DeviceGrantError::Kind;
    const long status = response.status;
    const bool success = status >= 200 && status < 300;
    if (success) {
        // Checked only for 2xx and only when the header is present; a success without a content
        // type goes on to its body.
        if (auto content_type = response.header("content-type"); content_type && !is_json_content_type(*content_type))
            return std::unexpected(failure(Kind::Other, fmt::format("the server answered HTTP {} with content type {}, not JSON",
                                                                    status, *content_type)));
    }
    // Refused for every status before any JSON read, so an empty 400 is Other, not Parse.
    if (response.body.empty())
        return std::unexpected(failure(Kind::Other, fmt::format("the server answered HTTP {} with an empty body", status)));
    const auto unreadable = [&](const BodyFault& fault) {
        return failure(Kind::Parse, fmt::format("the server's answer (HTTP {}) could not be read: {}", status, fault.message),
                       response.body);
    };
    // Every status outside 2xx, including 1xx and 3xx, is read as an error answer. Well-formed
    // JSON of another shape is Parse with a fixed message, and the body is kept.
    if (!success) {
        auto error = read_object(response.body, error_type());
        if (!error && error.error().syntax) return std::unexpected(unreadable(error.error()));
        if (!error)
            return std::unexpected(
                failure(Kind::Parse, fmt::format("the server's answer (HTTP {}) is no error answer", status), response.body));
        return std::unexpected(error_answer_of(std::move(*error)));
    }
    auto body = read_object(response.body, type);
    if (!body && body.error().syntax) return std::unexpected(unreadable(body.error()));
    using Made = std::invoke_result_t<Make, Body>;
    // A shape fault of the reader and a refusal by make end in one message. Made(std::unexpect,
    // ...) wraps the reader's message in make's own result type. For example, a 200 answer without
    // access_token reads "the server's answer (HTTP 200) is no token answer: " followed by the
    // reader's message.
    Made made = body ? make(std::move(*body)) : Made(std::unexpect, std::move(body.error().message));
    if (!made)
        return std::unexpected(failure(
            Kind::Parse, fmt::format("the server's answer (HTTP {}) is no {}: {}", status, what, made.error()), response.body));
    return std::move(*made);
}

HttpRequest form_post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    // Accept only asks for JSON; read_answer still checks the content type of a success.
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = form_encode(fields);
    return request;
}

std::chrono::milliseconds interval_of(std::uint64_t seconds) {
    // Clamped before the cast and the conversion to milliseconds, so neither overflows; an
    // interval of 2^40 s becomes 2^31 s.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, longest_interval_seconds)));
}

}  // namespace

std::string DeviceGrantError::text() const {
    if (kind != Kind::ErrorAnswer) return description;
    std::string out = error;
    if (error_description) out += fmt::format(": {}", *error_description);
    if (error_uri) out += fmt::format(" (see {})", *error_uri);
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    auto encode = [](std::string& out, std::string_view text) {
        static constexpr char digits[] = "0123456789ABCDEF";
        for (char c : text) {
            // Each byte is tested on its own, so every byte of a multi-byte UTF-8 character is
            // escaped separately.
            const auto b = static_cast<unsigned char>(c);
            const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                               b == '-' || b == '.' || b == '_' || b == '~';
            if (plain) {
                out += c;
            } else {
                out += '%';
                // The high and then the low nibble as uppercase hex: a space (0x20) becomes "%20",
                // never '+'.
                out += digits[b >> 4];
                out += digits[b & 0x0f];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        // '&' goes only between pairs. An empty list gives an empty string, and an empty name or
        // value still writes its '='.
        if (!out.empty()) out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

HttpResult oauth_http_adapter(const HttpAgent& agent, const HttpRequest& request) {
    // Works on a copy, so the caller's request keeps its own body_limit and want_body.
    HttpRequest whole = request;
    whole.body_limit = default_body_limit;
    whole.want_body = nullptr;
    auto response = agent.send(whole);
    if (!response) return response;
    // A body that could not be read becomes the result's error, and its status and headers are
    // dropped.
    if (response->body_error) return std::unexpected(std::move(*response->body_error));
    return response;
}

std::expected<DeviceAuthorization, DeviceGrantError> request_device_authorization(const HttpAgent& agent,
                                                                                   const DeviceGrantClient& client) {
    auto response =
        oauth_http_adapter(agent, form_post(client.device_authorization_url, {{"client_id", client.client_id}}));
    // A failed send becomes Transport, with the agent's error text as description.
    if (!response) return std::unexpected(failure(DeviceGrantError::Kind::Transport, response.error()));
    return read_answer(*response, authorization_type(), "device authorization", device_authorization_of);
}

std::expected<std::string, DeviceGrantError> poll_device_token(const HttpAgent& agent,
                                                               const DeviceGrantClient& client,
                                                               const DeviceAuthorization& authorization,
                                                               std::chrono::milliseconds limit,
                                                               const PollRhythm& rhythm) {
    // Built once, so every poll sends the same request.
    const HttpRequest request = form_post(client.token_url, {{"grant_type", std::string(device_code_grant)},
                                                             {"device_code", authorization.device_code},
                                                             {"client_id", client.client_id}});
    // The deadline is on steady_clock, so changes to the wall clock don't move it; expires_in is
    // never consulted.
    const auto deadline = Clock::now() + limit;
    std::chrono::milliseconds interval =
        // An interval of 0 would poll, and after a failure retry, without any pause for ten
        // minutes: it counts as not given.
        authorization.interval && *authorization.interval > 0 ? interval_of(*authorization.interval)
                                                              : rhythm.default_interval;
    for (;;) {
        // Checked before each request. With a limit of 0, no request goes out, and the result is
        // an expired_token answer made here that reads like one from the server.
        if (Clock::now() >= deadline) {
            DeviceGrantError expired;
            expired.kind = DeviceGrantError::Kind::ErrorAnswer;
            expired.error = "expired_token";
            expired.error_description = "This device code has expired.";
            expired.description = expired.text();
            return std::unexpected(std::move(expired));
        }
        auto response = oauth_http_adapter(agent, request);
        if (!response) {
            // The network is away for a moment; ask less often, but not so rarely that an
            // approval waits long once it is back.
            interval = std::min(interval * 2, rhythm.backoff_cap);
            std::this_thread::sleep_for(interval);
            continue;
        }
        auto token = read_answer(*response, token_type(), "token answer", access_token_of);
        if (token) return std::move(*token);
        const DeviceGrantError& error = token.error();
        // Waits the current interval, which backoff or slow_down may already have changed.
        if (error.kind == DeviceGrantError::Kind::ErrorAnswer && error.error == "authorization_pending") {
            std::this_thread::sleep_for(interval);
            continue;
        }
        if (error.kind == DeviceGrantError::Kind::ErrorAnswer && error.error == "slow_down") {
            // Grows the interval for good: with 5 s steps, 5 s becomes 10 s, then 15 s. A later
            // failed request can still pull it back down to the cap.
            interval += rhythm.slow_down_step;
            std::this_thread::sleep_for(interval);
            continue;
        }
        // Anything else ends the polling: another error code such as access_denied or
        // expired_token, a Parse or Other failure, or a token that access_token_of refused.
        return std::unexpected(std::move(token.error()));
    }
}

}  // namespace qv::core
