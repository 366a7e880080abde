/*
 * Answers the site, ingest and prices endpoints from in-memory state behind one HttpFake. handle()
 * first serves any reply queued by script() for the request's method and path, then routes by
 * method and path to one endpoint method. A device sign-in is a device_code request followed by
 * device_token polls, whose answers come from queued polls, the test's decision or the
 * auto-approve timer. An approval adds a session whose API token then opens scans and prices. All
 * shared state sits behind lock_, because the server's threads call handle() while the test calls
 * the setters.
 */
#include "fakes/fake_network.h"

#include <nlohmann/json.hpp>

namespace qv::test {

namespace {

// The value of one hex digit in either case, or -1 so the caller can tell a non-digit.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: '+' becomes a space and %XY becomes one byte, while a '%' without two hex digits
// after it is kept. For example "a%2Fb+c" gives "a/b c", and "100%" stays "100%".
std::string url_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits a form body on '&' and then '='. A pair without '=' gets an empty value, and for a
// repeated name emplace keeps the first value, so "a=1&b&a=2" gives a="1", b="".
std::map<std::string, std::string> parse_form(std::string_view body) {
    std::map<std::string, std::string> form;
    while (!body.empty()) {
        auto amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        auto eq = pair.find('=');
        form.emplace(url_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        body.remove_prefix(amp + 1);
    }
    return form;
}

// Every OAuth error here, pending and slow_down included, goes out as status 400 with a JSON body
// naming the error code.
Reply oauth_error(std::string error) {
    return Reply::json(400, nlohmann::json{{"error", std::move(error)}}.dump());
}

Reply unauthorized() { return Reply::json(401, R"({"message":"Unauthorized"})"); }

}  // namespace

// server_ is initialised last because it is declared last, so every field handle() reads exists
// before the first request can arrive.
FakeNetwork::FakeNetwork(Options options)
    : options_(std::move(options)),
      server_(std::make_unique<HttpFake>([this](const RecordedRequest& r) { return handle(r); }, options_.port)) {}

// Filters a copy of the recorded requests by path(), so a request with a query string or an
// absolute-form target still matches the bare path.
std::vector<RecordedRequest> FakeNetwork::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path() == path) out.push_back(std::move(r));
    return out;
}

// Replies queue per (method, path) pair and are used first in, first out; handle() pops one for
// each matching request.
void FakeNetwork::script(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(lock_);
    scripted_[{method, path}].push_back(std::move(reply));
}

void FakeNetwork::set_device_answer(DeviceAnswer answer) {
    std::lock_guard lock(lock_);
    device_ = std::move(answer);
}

// Queued poll answers override both the decision and the auto-approve timer until they run out.
void FakeNetwork::push_poll(Poll answer) {
    std::lock_guard lock(lock_);
    polls_.push_back(answer);
}

// The decision applies to every later poll. device_code resets it to Pending, so it must be set
// after the code request.
void FakeNetwork::approve() {
    std::lock_guard lock(lock_);
    decision_ = Decision::Approved;
}

void FakeNetwork::deny() {
    std::lock_guard lock(lock_);
    decision_ = Decision::Denied;
}

void FakeNetwork::expire() {
    std::lock_guard lock(lock_);
    decision_ = Decision::Expired;
}

// Overwrites the API token when the session token is already known.
void FakeNetwork::add_session(const std::string& session_token, const std::string& api_token) {
    std::lock_guard lock(lock_);
    sessions_[session_token] = api_token;
}

bool FakeNetwork::session_known(const std::string& session_token) const {
    std::lock_guard lock(lock_);
    return sessions_.contains(session_token);
}

// The path is relative to the prices base and has no leading slash. A second call for the same
// path replaces both body and ETag.
void FakeNetwork::put_price_file(const std::string& path, std::string body, std::optional<std::string> etag) {
    std::lock_guard lock(lock_);
    price_files_[path] = PriceFile{std::move(body), std::move(etag)};
}

// The token after a case-sensitive "Bearer " prefix, whose 7 characters substr skips. Any other
// scheme or a missing header gives none.
std::optional<std::string> FakeNetwork::bearer(const RecordedRequest& request) const {
    auto value = request.header("authorization");
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    return value->substr(7);
}

// Scripted replies are looked up under the lock, which is released before dispatch. The endpoint
// methods take lock_ themselves, and a std::mutex cannot be locked twice by one thread.
Reply FakeNetwork::handle(const RecordedRequest& request) {
    const std::string path = request.path();
    {
        std::lock_guard lock(lock_);
        auto it = scripted_.find({request.method, path});
        if (it != scripted_.end() && !it->second.empty()) {
            Reply reply = std::move(it->second.front());
            it->second.pop_front();
            return reply;
        }
    }
    const bool post = request.method == "POST";
    const bool get = request.method == "GET";
    if (post && path == "/api/auth/device/code") return device_code(request);
    if (post && path == "/api/auth/device/token") return device_token(request);
    if (get && path == "/api/auth/token") return auth_token(request);
    if (get && path == "/api/auth/get-session") return get_session(request);
    if (post && path == "/api/auth/sign-out") return sign_out(request);
    if (post && path == "/v1/scans") return scans(request);
    if (get && path.starts_with("/v1/prices/")) return prices(request);
    // Any other method or path gets an HTML 404 page, not JSON.
    return Reply::text(404, "<!DOCTYPE html><html><body><h1>404</h1></body></html>", "text/html");
}

// Only client_id "quorvantile-app" is accepted. Issuing a code resets the decision to Pending and
// starts the auto-approve clock, so a decision made before this request is lost.
Reply FakeNetwork::device_code(const RecordedRequest& request) {
    auto form = parse_form(request.body);
    if (form["client_id"] != "quorvantile-app") return oauth_error("invalid_client");
    std::lock_guard lock(lock_);
    decision_ = Decision::Pending;
    code_issued_ = std::chrono::steady_clock::now();
    nlohmann::json answer = {{"device_code", device_.device_code},
                             {"user_code", device_.user_code},
                             {"verification_uri", device_.verification_uri},
                             {"expires_in", device_.expires_in}};
    if (device_.verification_uri_complete) answer["verification_uri_complete"] = *device_.verification_uri_complete;
    if (device_.interval) answer["interval"] = *device_.interval;
    return Reply::json(200, answer.dump());
}

// Checks grant type and client first. Then the issued device code must match and its issue must
// still be open, so a code already spent on a token fails with invalid_grant.
Reply FakeNetwork::device_token(const RecordedRequest& request) {
    auto form = parse_form(request.body);
    if (form["grant_type"] != "urn:ietf:params:oauth:grant-type:device_code" ||
        form["client_id"] != "quorvantile-app")
        return oauth_error("invalid_request");
    std::lock_guard lock(lock_);
    if (form["device_code"] != device_.device_code || !code_issued_) return oauth_error("invalid_grant");
    // The answer is chosen in this order: a queued poll, then the test's decision, then the
    // auto-approve delay measured from the code's issue, and otherwise still pending.
    std::optional<Poll> answer;
    if (!polls_.empty()) {
        answer = polls_.front();
        polls_.pop_front();
    } else if (decision_ == Decision::Approved) {
        answer = Poll::Approve;
    } else if (decision_ == Decision::Denied) {
        answer = Poll::Deny;
    } else if (decision_ == Decision::Expired) {
        answer = Poll::Expire;
    } else if (options_.auto_approve_after &&
               std::chrono::steady_clock::now() - *code_issued_ >= *options_.auto_approve_after) {
        answer = Poll::Approve;
    } else {
        answer = Poll::Pending;
    }
    switch (*answer) {
        case Poll::Pending: return oauth_error("authorization_pending");
        case Poll::SlowDown: return oauth_error("slow_down");
        case Poll::Deny: return oauth_error("access_denied");
        case Poll::Expire: return oauth_error("expired_token");
        case Poll::Approve: break;
    }
    // The code is spent once it yields a token.
    code_issued_.reset();
    // An approved sign-in always yields the same session and API token pair, so tests can predict
    // them. A repeated sign-in overwrites that same entry.
    sessions_[issued_session()] = issued_api_token();
    return Reply::json(200, nlohmann::json{{"access_token", issued_session()},
                                           {"token_type", "Bearer"},
                                           {"expires_in", 604800}}
                                .dump());
}

// Exchanges a known session token, sent as the bearer token, for its API token. An unknown or
// missing token gets 401.
Reply FakeNetwork::auth_token(const RecordedRequest& request) {
    auto token = bearer(request);
    std::lock_guard lock(lock_);
    auto it = token ? sessions_.find(*token) : sessions_.end();
    if (it == sessions_.end()) return unauthorized();
    return Reply::json(200, nlohmann::json{{"token", it->second}}.dump());
}

// An unknown session is answered with 200 and a JSON null body rather than 401. A known one echoes
// the token together with the configured account name and a fixed user id.
Reply FakeNetwork::get_session(const RecordedRequest& request) {
    auto token = bearer(request);
    std::lock_guard lock(lock_);
    if (!token || !sessions_.contains(*token)) return Reply::json(200, "null");
    return Reply::json(200, nlohmann::json{{"session", {{"token", *token}}},
                                           {"user", {{"name", options_.account}, {"id", "u-1"}}}}
                                .dump());
}

// Ends a session by erasing it, so a second sign-out with the same token finds nothing and gets
// 401.
Reply FakeNetwork::sign_out(const RecordedRequest& request) {
    auto token = bearer(request);
    std::lock_guard lock(lock_);
    if (!token || sessions_.erase(*token) == 0) return unauthorized();
    return Reply::json(200, R"({"success":true})");
}

// Here the bearer must be an API token, which is a value of sessions_, not a session token; the
// loop checks every session for it.
Reply FakeNetwork::scans(const RecordedRequest& request) {
    auto token = bearer(request);
    std::lock_guard lock(lock_);
    bool known = false;
    for (const auto& [session, api] : sessions_) known = known || (token && api == *token);
    if (!known) return unauthorized();
    return Reply::json(202, R"({"status":"accepted"})");
}

// Applies the same API-token check as scans. The file is then looked up by the path after
// "/v1/prices/", so "/v1/prices/eu/x/current.json" looks up "eu/x/current.json".
Reply FakeNetwork::prices(const RecordedRequest& request) {
    auto token = bearer(request);
    std::lock_guard lock(lock_);
    bool known = false;
    for (const auto& [session, api] : sessions_) known = known || (token && api == *token);
    if (!known) return unauthorized();
    auto it = price_files_.find(request.path().substr(std::string_view("/v1/prices/").size()));
    if (it == price_files_.end()) return Reply::text(404, "not found");
    const auto& file = it->second;
    auto condition = request.header("if-none-match");
    // The If-None-Match value must equal the stored ETag exactly, quotes included. A match gets a
    // bodiless 304 that repeats the ETag.
    if (file.etag && condition && *condition == *file.etag) {
        Reply reply;
        reply.status = 304;
        reply.headers.emplace_back("ETag", *file.etag);
        return reply;
    }
    Reply reply = Reply::json(200, file.body);
    if (file.etag) reply.headers.emplace_back("ETag", *file.etag);
    return reply;
}

}  // namespace qv::test
