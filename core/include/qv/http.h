#pragma once
// The core's HTTP agent for the desktop program's own downloads (the self-updater): one GET at a
// time per call, https only when asked, with every piece of the body handed over as it arrives.
// Blocking; any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

struct HttpClientSettings {
    // From the start of a request until its response body has been read.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(120);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    // Trust roots for tests that run their own TLS server; none means the system's roots.
    std::optional<std::filesystem::path> ca_file;
};

struct FetchRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Refuses any scheme but https, for the request and for every redirect.
    bool https_only = false;
    // Past this many bytes the body is not read further (body_over_limit). A response that
    // announces more is not read at all.
    std::size_t body_limit = 10 * 1024 * 1024;
    // Called for each piece of a 2xx body as it arrives, before it is kept, with the length the
    // response announced (its Content-Length when that is a valid unsigned integer).
    std::function<void(std::string_view chunk, std::optional<std::uint64_t> announced)> on_chunk;
};

struct FetchResponse {
    long status = 0;
    // The headers of the final response (after redirects), in order.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body of a 2xx response; other bodies are not read.
    std::string body;
    // The body could not be read whole (time-out, dropped connection, past the limit).
    std::optional<std::string> body_error;
    bool body_over_limit = false;
};

class HttpClient {
public:
    // Reads the proxy variables of the environment now.
    static HttpClient create(const HttpClientSettings& settings = {});

    // A GET. The error is a transport failure (no connection, TLS, time-out, a refused scheme or
    // redirect), the address first; an error status is a response like any other.
    std::expected<FetchResponse, std::string> get(const FetchRequest& request) const;

    struct Impl;

private:
    explicit HttpClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace qv::core
