#pragma once
// The one HTTP agent of the sync core: a blocking HTTP/1.1 client over libcurl whose copies share
// one pool of connections, one DNS cache and one TLS session cache, so the worker and a sign-in's
// polling thread can both use it at the same time.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::core {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Bounds of a whole-body read: the price files can be large, nothing else should be.
inline constexpr std::size_t default_body_limit = 10 * 1024 * 1024;
inline constexpr std::size_t large_body_limit = 64 * 1024 * 1024;

struct AgentSettings {
    // From the start of a request until its response body has been read.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(120);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    // Trust roots for tests that run their own TLS server; none means the system's roots.
    std::optional<std::filesystem::path> ca_file;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order after the agent's own transport headers. An empty value is sent as an
    // empty header, not dropped. Without a User-Agent here the agent sends its own.
    HeaderList headers;
    // A POST body; none sends no body at all.
    std::optional<std::string> body;
    std::size_t body_limit = default_body_limit;
    // Whether the body of a response with this status is read. Null reads every body. A body that
    // is not wanted is not waited for: the exchange ends after the response's headers.
    std::function<bool(long status)> want_body;
};

struct HttpResponse {
    long status = 0;
    // The headers of the final response (after redirects), as received, in order.
    HeaderList headers;
    std::string body;
    // Set when the body was wanted but could not be read whole (time-out, dropped connection,
    // bad encoding, larger than the limit); `body` then holds what had arrived.
    std::optional<std::string> body_error;

    // The first header of that name (compared without regard to ASCII case).
    std::optional<std::string_view> header(std::string_view name) const;
};

// The transport failure of a request: no connection, time-out, TLS, proxy, a malformed address,
// a header that may not be sent. The text is the agent's description, the address first.
using HttpResult = std::expected<HttpResponse, std::string>;

class HttpAgent {
public:
    // Reads the proxy variables of the environment now; later changes do not reach this agent.
    static HttpAgent create(const AgentSettings& settings = {});

    // Blocks until the response (and the wanted body) is in or a limit passes. An error status is
    // a response like any other.
    HttpResult send(const HttpRequest& request) const;

    // The User-Agent of requests that set none.
    const std::string& own_user_agent() const;

    // The proxy in use ("" for none) and the exceptions, as read from the environment.
    const std::string& proxy() const;
    const std::string& no_proxy() const;

    struct Shared;

private:
    explicit HttpAgent(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

// Whether a value may go out as a header value: no control character but the tab. A CR or LF
// would let the value start headers of its own.
bool is_safe_header_value(std::string_view value);

// The proxy settings from the environment: the first usable of ALL_PROXY, HTTPS_PROXY and
// HTTP_PROXY, each in upper and then lower case, and NO_PROXY (then no_proxy). A value is usable
// when it parses as a proxy address (no scheme means http).
struct ProxySettings {
    std::string proxy;
    std::string no_proxy;
};
ProxySettings proxy_from_environment();

}  // namespace qv::core
