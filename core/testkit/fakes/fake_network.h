#pragma once
// The price network on one loopback port: the site (device sign-in, API token, session,
// sign-out), the ingest service and the prices service. Tests script its answers and read back
// every request it received; the program tools/fake-network serves the same for the demo.
//
// Site base: url(); ingest base: url(); prices base: url() + "/v1/prices".

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/http_fake.h"

namespace qv::test {

class FakeNetwork {
public:
    struct Options {
        std::uint16_t port = 0;
        // When set, a pending device sign-in is approved once this long has passed since its code
        // was handed out (the demo's mode); otherwise the test decides.
        std::optional<std::chrono::milliseconds> auto_approve_after;
        // The account that approves sign-ins; none makes get-session answer without a user name.
        std::string account = "Thrallmar Trader";
    };

    // The answer to "device/code" (RFC 8628 section 3.2).
    struct DeviceAnswer {
        std::string device_code = "dev-code-1";
        std::string user_code = "WDJB-MJHT";
        std::string verification_uri = "http://127.0.0.1/device";
        std::optional<std::string> verification_uri_complete;
        long expires_in = 900;
        std::optional<long> interval = 5;
    };

    // One scripted answer of "device/token".
    enum class Poll { Pending, SlowDown, Approve, Deny, Expire };

    explicit FakeNetwork(Options options);
    FakeNetwork() : FakeNetwork(Options{}) {}

    std::string url() const { return server_->url(); }
    std::string prices_url() const { return url() + "/v1/prices"; }
    std::uint16_t port() const { return server_->port(); }
    HttpFake& server() { return *server_; }

    // Every request so far, in arrival order; or only those to one path.
    std::vector<RecordedRequest> requests() const { return server_->requests(); }
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

    // The next request of `method` to `path` gets `reply` instead of the fake's own answer; several
    // calls queue up, one reply per request.
    void script(const std::string& method, const std::string& path, Reply reply);

    // --- site
    void set_device_answer(DeviceAnswer answer);
    // Queued answers of the token endpoint, used before the sign-in's own state.
    void push_poll(Poll answer);
    // The user decides on the site: later polls get the token, access_denied or expired_token.
    void approve();
    void deny();
    void expire();
    // A session the site knows, as if signed in earlier; `api_token` is what "token" hands out.
    void add_session(const std::string& session_token, const std::string& api_token);
    bool session_known(const std::string& session_token) const;
    // The session token an approved sign-in hands out.
    std::string issued_session() const { return "qv-session-approved"; }
    std::string issued_api_token() const { return "qv-api-approved"; }

    // --- prices: a file under the prices base (e.g. "markets.json", "eu/x/current.json")
    void put_price_file(const std::string& path, std::string body, std::optional<std::string> etag);

private:
    Reply handle(const RecordedRequest& request);
    Reply device_code(const RecordedRequest& request);
    Reply device_token(const RecordedRequest& request);
    Reply auth_token(const RecordedRequest& request);
    Reply get_session(const RecordedRequest& request);
    Reply sign_out(const RecordedRequest& request);
    Reply scans(const RecordedRequest& request);
    Reply prices(const RecordedRequest& request);
    std::optional<std::string> bearer(const RecordedRequest& request) const;

    enum class Decision { Pending, Approved, Denied, Expired };

    Options options_;
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripted_;
    DeviceAnswer device_;
    std::deque<Poll> polls_;
    Decision decision_ = Decision::Pending;
    std::optional<std::chrono::steady_clock::time_point> code_issued_;
    std::map<std::string, std::string> sessions_;  // session token -> API token
    struct PriceFile {
        std::string body;
        std::optional<std::string> etag;
    };
    std::map<std::string, PriceFile> price_files_;
    // Declared last: its threads call handle(), so it goes first.
    std::unique_ptr<HttpFake> server_;
};

}  // namespace qv::test
