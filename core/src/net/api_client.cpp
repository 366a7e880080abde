/*
 * Builds the requests for the site, ingest and prices endpoints, sends them through the client's
 * shared HttpAgent and turns each status into a result. Every request starts from api_request,
 * which sets User-Agent; authorised requests add a Bearer header. want_body tells the agent which
 * statuses' bodies to read, and body_of turns a failed body read into a network error. Transport
 * failures become CoreError::network, except in post_scan, which reports everything as an
 * UploadOutcome.
 */
#include "net/api_client.h"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "net/api_json.h"
#include "fs/paths.h"
#include "text/utf8.h"

namespace qv::core {

namespace {

constexpr std::string_view os_name = "linux";
// The most characters of a refusal body quoted in an upload's message.
constexpr std::size_t refusal_text_chars = 200;

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

HttpRequest api_request(const ApiClient& client, std::string method, std::string url) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.emplace_back("User-Agent", client.user_agent);
    return request;
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
    // Steps by the sequence length that each lead byte announces, so "é" (2 bytes) counts as one
    // character. The text must be valid UTF-8. min stops a final sequence from claiming bytes past
    // the end.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        const auto lead = static_cast<unsigned char>(text[i]);
        i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return text.substr(0, std::min(i, text.size()));
}

// Statuses at which the ingest service refused a scan. Only their bodies are read, because they
// carry the reason.
bool is_refusal_status(long status) {
    static constexpr std::array<long, 6> refusals = {400, 403, 409, 413, 422, 429};
    return std::find(refusals.begin(), refusals.end(), status) != refusals.end();
}

// An entity tag worth keeping: visible ASCII and tabs only. A blank is not visible, and a tag
// holding one would be sent back as another tag than the server gave.
bool is_plain_header_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b > 0x20 && b < 0x7f);
    });
}

// When body_error is set, the read failed or exceeded the limit, so the partial body is not
// returned.
Result<std::string> body_of(const HttpResponse& response) {
    if (response.body_error) return std::unexpected(CoreError::network(*response.body_error));
    return response.body;
}

}  // namespace

std::string builtin_site_url() { return QV_SITE_URL; }
std::string builtin_ingest_url() { return QV_INGEST_URL; }
std::string builtin_prices_url() { return std::string(QV_INGEST_URL) + "/v1/prices"; }

ApiClient create_api_client(std::optional<std::string> site, std::optional<std::string> ingest,
                            std::optional<std::string> prices, const AgentSettings& settings) {
    // Only the agent receives settings. All three addresses lose their trailing slashes.
    return ApiClient{
        .site_url = strip_trailing_slashes(site ? std::move(*site) : builtin_site_url()),
        .ingest_url = strip_trailing_slashes(ingest ? std::move(*ingest) : builtin_ingest_url()),
        .prices_url = strip_trailing_slashes(prices ? std::move(*prices) : builtin_prices_url()),
        .user_agent = fmt::format("Quorvantile/0.2.0-beta.1 ({})", os_name),
        .agent = HttpAgent::create(settings),
    };
}

std::string format_header_int(std::int64_t value) {
    std::array<char, 24> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)ec;  // 24 characters hold every 64-bit value
    return std::string(buffer.data(), end);
}

// Only a 200 answer has its body read. 304 and 401 return their kind with no body. Any other
// status, including unfollowed 3xx answers, becomes an error such as "{url}: HTTP 500".
Result<FetchResult> get_with_etag(const ApiClient& client, std::string_view url, std::string_view api_token,
                                  std::optional<std::string_view> etag) {
    HttpRequest request = api_request(client, "GET", std::string(url));
    request.headers.emplace_back("Authorization", bearer(api_token));
    if (etag) request.headers.emplace_back("If-None-Match", std::string(*etag));
    request.body_limit = large_body_limit;
    request.want_body = [](long status) { return status == 200; };

    auto response = client.agent.send(request);
    if (!response) return std::unexpected(CoreError::network(response.error()));
    switch (response->status) {
        case 200: {
            std::optional<std::string> tag;
            // The header lookup ignores case. A tag that is not plain header text is dropped, so
            // it is never sent back in If-None-Match.
            if (auto value = response->header("etag"); value && is_plain_header_text(*value)) tag = std::string(*value);
            auto body = body_of(*response);
            if (!body) return std::unexpected(body.error());
            return FetchResult{.kind = FetchResult::Kind::Body, .body = std::move(*body), .etag = std::move(tag)};
        }
        case 304: return FetchResult{.kind = FetchResult::Kind::NotModified, .body = {}, .etag = {}};
        case 401: return FetchResult{.kind = FetchResult::Kind::Unauthorized, .body = {}, .etag = {}};
        default: return std::unexpected(CoreError::network(fmt::format("{}: HTTP {}", url, response->status)));
    }
}

// Returns the response whatever its status; each caller decides what the status means.
Result<HttpResponse> get_auth_resource(const ApiClient& client, std::string_view name,
                                       std::string_view session_token) {
    HttpRequest request = api_request(client, "GET", fmt::format("{}/api/auth/{}", client.site_url, name));
    request.headers.emplace_back("Authorization", bearer(session_token));
    request.want_body = [](long status) { return status == 200; };
    auto response = client.agent.send(request);
    if (!response) return std::unexpected(CoreError::network(response.error()));
    return std::move(*response);
}

Result<std::optional<std::string>> fetch_api_token(const ApiClient& client, std::string_view session_token) {
    auto response = get_auth_resource(client, "token", session_token);
    if (!response) return std::unexpected(response.error());
    // A 401 means the session was rejected. It yields none rather than an error.
    if (response->status == 401) return std::optional<std::string>();
    if (response->status != 200)
        return std::unexpected(CoreError::network(fmt::format("token: HTTP {}", response->status)));
    auto body = body_of(*response);
    if (!body) return std::unexpected(body.error());
    auto token = read_token_body(*body);
    if (!token) return std::unexpected(CoreError::network(fmt::format("token: {}", token.error())));
    // The token goes out again as a header value; a line break in it would start a header of its own.
    if (!is_safe_header_value(*token))
        return std::unexpected(CoreError::network("token: the API token holds a control character"));
    return std::optional<std::string>(std::move(*token));
}

// Unlike fetch_api_token, a 401 here is an error. None only comes from a body that is literally
// null.
Result<std::optional<std::string>> fetch_session(const ApiClient& client, std::string_view session_token) {
    auto response = get_auth_resource(client, "get-session", session_token);
    if (!response) return std::unexpected(response.error());
    if (response->status != 200)
        return std::unexpected(CoreError::network(fmt::format("get-session: HTTP {}", response->status)));
    auto body = body_of(*response);
    if (!body) return std::unexpected(body.error());
    auto name = read_session_body(*body);
    if (!name) return std::unexpected(CoreError::network(fmt::format("get-session: {}", name.error())));
    return std::move(*name);
}

Result<void> post_sign_out(const ApiClient& client, std::string_view session_token) {
    HttpRequest request = api_request(client, "POST", client.site_url + "/api/auth/sign-out");
    request.headers.emplace_back("Authorization", bearer(session_token));
    // Giving an empty body makes the agent drop the Expect and Content-Type headers it would
    // otherwise send. The POST carries zero bytes.
    request.body = std::string();
    // No status's body is read, so the agent stops after the headers.
    request.want_body = [](long) { return false; };
    auto response = client.agent.send(request);
    if (!response) return std::unexpected(CoreError::network(response.error()));
    if (response->status == 200 || response->status == 401) return {};
    return std::unexpected(CoreError::network(fmt::format("sign-out: HTTP {}", response->status)));
}

// Transport failures and statuses outside the known set are Failed. Refusals quote up to 200
// characters of the server's body, made valid UTF-8 first.
UploadOutcome post_scan(const ApiClient& client, std::string_view api_token, const UploadHeaders& headers,
                        std::string_view body) {
    HttpRequest request = api_request(client, "POST", client.ingest_url + "/v1/scans");
    request.headers.emplace_back("Authorization", bearer(api_token));
    request.headers.emplace_back("Content-Type", "application/vnd.quorvantile.qvs1+zstd");
    request.headers.emplace_back("X-Scan-Id", std::string(headers.scan_id));
    request.headers.emplace_back("X-Market", std::string(headers.market));
    request.headers.emplace_back("X-Finished-At", format_header_int(headers.finished_at));
    request.headers.emplace_back("X-Build", format_header_int(headers.build));
    request.headers.emplace_back("X-Interface", format_header_int(headers.interface));
    request.headers.emplace_back("X-Game-Version", std::string(headers.game_version));
    request.headers.emplace_back("X-Addon-Version", std::string(headers.addon_version));
    request.headers.emplace_back("X-Auctions", fmt::format("{}", headers.auctions));
    // The values come from the game's files. One that holds a line break would add headers of its
    // own; it will never become sendable, so the scan is refused rather than retried.
    for (const auto& [name, value] : request.headers)
        if (!is_safe_header_value(value))
            return {UploadOutcome::Kind::Refused, fmt::format("{} holds a control character", name)};
    request.body = std::string(body);
    // Bodies are read only for refusal statuses, so the message can quote the server's reason.
    request.want_body = is_refusal_status;

    auto response = client.agent.send(request);
    if (!response) return {UploadOutcome::Kind::Failed, response.error()};
    const long status = response->status;
    if (status == 202) return {UploadOutcome::Kind::Accepted, {}};
    if (status == 200) return {UploadOutcome::Kind::Duplicate, {}};
    if (status == 401) return {UploadOutcome::Kind::Unauthorized, {}};
    if (is_refusal_status(status)) {
        const std::string text =
            response->body_error ? std::string() : first_chars(to_lossy_utf8(response->body), refusal_text_chars);
        return {UploadOutcome::Kind::Refused, fmt::format("HTTP {}: {}", status, text)};
    }
    // Any other status, such as 500 or an unfollowed 3xx, gives "HTTP 500" with no body.
    return {UploadOutcome::Kind::Failed, fmt::format("HTTP {}", status)};
}

}  // namespace qv::core
