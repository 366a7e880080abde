#pragma once
// The client of the price network's three services: the site (session, API token, sign-out), the
// ingest service (scan uploads) and the prices service (conditional GETs). One HTTP agent serves
// them all, so their connections are reused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <qv/error.h>
#include "net/http_agent.h"

namespace qv::core {

struct ApiClient {
    std::string site_url;
    std::string ingest_url;
    std::string prices_url;
    std::string user_agent;
    // Copies share the connection pool and settings.
    HttpAgent agent;
};

// The built-in endpoints (build settings); the prices endpoint is the ingest endpoint followed by
// "/v1/prices".
std::string builtin_site_url();
std::string builtin_ingest_url();
std::string builtin_prices_url();

// Absent addresses become the built-in endpoints; every trailing "/" is removed. Never fails: an
// unusable address fails each request made with it.
ApiClient create_api_client(std::optional<std::string> site, std::optional<std::string> ingest,
                            std::optional<std::string> prices, const AgentSettings& settings = {});

struct FetchResult {
    enum class Kind { NotModified, Body, Unauthorized };
    Kind kind = Kind::NotModified;
    std::string body;
    std::optional<std::string> etag;

    friend bool operator==(const FetchResult&, const FetchResult&) = default;
};

// The conditional GET of the prices service. `etag` none sends no If-None-Match; an empty one
// sends an empty If-None-Match.
Result<FetchResult> get_with_etag(const ApiClient& client, std::string_view url, std::string_view api_token,
                                  std::optional<std::string_view> etag);

// GET "{site}/api/auth/{name}" with the session token; the body is read only for status 200.
Result<HttpResponse> get_auth_resource(const ApiClient& client, std::string_view name,
                                       std::string_view session_token);

// The API token for the session; none when the site rejects the session (401).
Result<std::optional<std::string>> fetch_api_token(const ApiClient& client, std::string_view session_token);

// The account name; none when the site answers null.
Result<std::optional<std::string>> fetch_session(const ApiClient& client, std::string_view session_token);

// Ends the session on the site; 401 counts as ended too.
Result<void> post_sign_out(const ApiClient& client, std::string_view session_token);

// The header values of one scan upload, borrowed from the caller.
struct UploadHeaders {
    std::string_view scan_id;
    std::string_view market;
    std::string_view game_version;
    std::string_view addon_version;
    std::int64_t finished_at = 0;
    std::int64_t build = 0;
    std::int64_t interface = 0;
    std::uint64_t auctions = 0;
};

struct UploadOutcome {
    enum class Kind { Accepted, Duplicate, Refused, Unauthorized, Failed };
    Kind kind = Kind::Failed;
    // Refused and Failed: what happened.
    std::string message;

    friend bool operator==(const UploadOutcome&, const UploadOutcome&) = default;
};

UploadOutcome post_scan(const ApiClient& client, std::string_view api_token, const UploadHeaders& headers,
                        std::string_view body);

// Decimal, "-" for negative values, no leading zeros or blanks.
std::string format_header_int(std::int64_t value);

}  // namespace qv::core
