#include "json/library_error.h"
#include "signin/device_grant.h"

#include <algorithm>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <qv/error.h>

#include "text/ascii.h"

namespace qv::core {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view device_code_grant = "urn:ietf:params:oauth:grant-type:device_code";

// Far beyond any interval a server means, and far enough below the range of milliseconds that
// doubling and adding never overflow.
constexpr std::uint64_t longest_interval_seconds = std::uint64_t{1} << 31;

DeviceGrantError failure(DeviceGrantError::Kind kind, std::string description, std::string body = {}) {
    DeviceGrantError error;
    error.kind = kind;
    error.description = std::move(description);
    error.body = std::move(body);
    return error;
}

// "application/json", also with parameters, and the structured "+json" types.
bool is_json_content_type(std::string_view value) {
    std::string_view media = value.substr(0, value.find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    const std::string type = ascii_lower(media);
    return type == "application/json" || (type.find('/') != std::string::npos && type.ends_with("+json"));
}

// nlohmann throws; nothing of that leaves this file.
std::expected<Json, std::string> parse_json(std::string_view body) {
    try {
        return Json::parse(body);
    } catch (const Json::exception& e) {
        return std::unexpected(without_quoted_input(e.what()));
    }
}

std::expected<std::string, std::string> required_string(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
    return it->get<std::string>();
}

// Absent and null both mean "not given".
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::optional<std::uint64_t>, std::string> optional_count(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>();
    if (!it->is_number_unsigned()) return std::unexpected(fmt::format("`{}` is not a non-negative integer", key));
    return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

std::expected<DeviceAuthorization, std::string> read_device_authorization(const Json& json) {
    if (!json.is_object()) return std::unexpected(std::string("the answer is not a JSON object"));
    DeviceAuthorization answer;
    auto device_code = required_string(json, "device_code");
    if (!device_code) return std::unexpected(device_code.error());
    auto user_code = required_string(json, "user_code");
    if (!user_code) return std::unexpected(user_code.error());
    auto uri = optional_string(json, "verification_uri");
    if (!uri) return std::unexpected(uri.error());
    if (!*uri) {
        uri = optional_string(json, "verification_url");
        if (!uri) return std::unexpected(uri.error());
        if (!*uri) return std::unexpected(std::string("missing field `verification_uri`"));
    }
    auto complete = optional_string(json, "verification_uri_complete");
    if (!complete) return std::unexpected(complete.error());
    auto expires_in = optional_count(json, "expires_in");
    if (!expires_in) return std::unexpected(expires_in.error());
    if (!*expires_in) return std::unexpected(std::string("missing field `expires_in`"));
    auto interval = optional_count(json, "interval");
    if (!interval) return std::unexpected(interval.error());

    answer.device_code = std::move(*device_code);
    answer.user_code = std::move(*user_code);
    answer.verification_uri = std::move(**uri);
    answer.verification_uri_complete = std::move(*complete);
    answer.expires_in = **expires_in;
    answer.interval = *interval;
    return answer;
}

std::expected<std::string, std::string> read_access_token(const Json& json) {
    if (!json.is_object()) return std::unexpected(std::string("the answer is not a JSON object"));
    auto token = required_string(json, "access_token");
    if (!token) return std::unexpected(token.error());
    // The token goes out again in an Authorization header; a line break in it would start a
    // header of its own there.
    if (!is_safe_header_value(*token)) return std::unexpected(std::string("`access_token` holds a control character"));
    return token;
}

std::optional<DeviceGrantError> read_error_answer(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto error = required_string(json, "error");
    auto description = optional_string(json, "error_description");
    auto uri = optional_string(json, "error_uri");
    if (!error || !description || !uri) return std::nullopt;
    DeviceGrantError answer;
    answer.kind = DeviceGrantError::Kind::ErrorAnswer;
    answer.error = std::move(*error);
    answer.error_description = std::move(*description);
    answer.error_uri = std::move(*uri);
    answer.description = answer.text();
    return answer;
}

// The JSON of a successful answer, or why there is none. The content type of a success is
// looked at before its body, so an HTML page served as such is not taken for a broken answer.
std::expected<Json, DeviceGrantError> answer_json(const HttpResponse& response) {
    using Kind = DeviceGrantError::Kind;
    const long status = response.status;
    const bool success = status >= 200 && status < 300;
    if (success) {
        if (auto type = response.header("content-type"); type && !is_json_content_type(*type))
            return std::unexpected(failure(
                Kind::Other, fmt::format("the server answered HTTP {} with content type {}, not JSON", status, *type)));
    }
    if (response.body.empty())
        return std::unexpected(failure(Kind::Other, fmt::format("the server answered HTTP {} with an empty body", status)));
    auto json = parse_json(response.body);
    if (!json)
        return std::unexpected(failure(Kind::Parse,
                                       fmt::format("the server's answer (HTTP {}) could not be read: {}", status,
                                                   json.error()),
                                       response.body));
    if (success) return std::move(*json);
    if (auto error = read_error_answer(*json)) return std::unexpected(std::move(*error));
    return std::unexpected(
        failure(Kind::Parse, fmt::format("the server's answer (HTTP {}) is no error answer", status), response.body));
}

HttpRequest form_post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = form_encode(fields);
    return request;
}

std::chrono::milliseconds interval_of(std::uint64_t seconds) {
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
            const auto b = static_cast<unsigned char>(c);
            const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                               b == '-' || b == '.' || b == '_' || b == '~';
            if (plain) {
                out += c;
            } else {
                out += '%';
                out += digits[b >> 4];
                out += digits[b & 0x0f];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

std::expected<void, std::string> check_absolute_url(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) fatal("out of memory");
    // No CURLU_GUESS_SCHEME and no CURLU_NON_SUPPORT_SCHEME: "example.com/x" and "foo://x" are
    // refused, not read as something else.
    const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(parsed);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
    return {};
}

HttpResult oauth_http_adapter(const HttpAgent& agent, const HttpRequest& request) {
    HttpRequest whole = request;
    whole.body_limit = default_body_limit;
    whole.want_body = nullptr;
    auto response = agent.send(whole);
    if (!response) return response;
    if (response->body_error) return std::unexpected(std::move(*response->body_error));
    return response;
}

std::expected<DeviceAuthorization, DeviceGrantError> request_device_authorization(const HttpAgent& agent,
                                                                                   const DeviceGrantClient& client) {
    auto response =
        oauth_http_adapter(agent, form_post(client.device_authorization_url, {{"client_id", client.client_id}}));
    if (!response) return std::unexpected(failure(DeviceGrantError::Kind::Transport, response.error()));
    auto json = answer_json(*response);
    if (!json) return std::unexpected(std::move(json.error()));
    auto answer = read_device_authorization(*json);
    if (!answer)
        return std::unexpected(failure(DeviceGrantError::Kind::Parse,
                                       fmt::format("the server's answer (HTTP {}) is no device authorization: {}",
                                                   response->status, answer.error()),
                                       response->body));
    return std::move(*answer);
}

std::expected<std::string, DeviceGrantError> poll_device_token(const HttpAgent& agent,
                                                               const DeviceGrantClient& client,
                                                               const DeviceAuthorization& authorization,
                                                               std::chrono::milliseconds limit,
                                                               const PollRhythm& rhythm) {
    const HttpRequest request = form_post(client.token_url, {{"grant_type", std::string(device_code_grant)},
                                                             {"device_code", authorization.device_code},
                                                             {"client_id", client.client_id}});
    const auto deadline = Clock::now() + limit;
    std::chrono::milliseconds interval =
        // An interval of 0 would poll, and after a failure retry, without any pause for ten
        // minutes: it counts as not given.
        authorization.interval && *authorization.interval > 0 ? interval_of(*authorization.interval)
                                                              : rhythm.default_interval;
    for (;;) {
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
        auto json = answer_json(*response);
        if (json) {
            auto token = read_access_token(*json);
            if (token) return std::move(*token);
            return std::unexpected(failure(DeviceGrantError::Kind::Parse,
                                           fmt::format("the server's answer (HTTP {}) is no token answer: {}",
                                                       response->status, token.error()),
                                           response->body));
        }
        const DeviceGrantError& error = json.error();
        if (error.kind == DeviceGrantError::Kind::ErrorAnswer && error.error == "authorization_pending") {
            std::this_thread::sleep_for(interval);
            continue;
        }
        if (error.kind == DeviceGrantError::Kind::ErrorAnswer && error.error == "slow_down") {
            interval += rhythm.slow_down_step;
            std::this_thread::sleep_for(interval);
            continue;
        }
        return std::unexpected(std::move(json.error()));
    }
}

}  // namespace qv::core
