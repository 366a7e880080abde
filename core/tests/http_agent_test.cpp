/*
 * Tests the HTTP agent that ApiClient calls go through. The peers are in-process fakes, a raw
 * socket that never accepts, and real tinyproxy and openssl processes started per test. The tests
 * cover which addresses and redirects are followed, where the bearer token may go, gzip decoding
 * and decoded-size limits, the whole-request and connect time limits, connection reuse across
 * copies and threads, proxy choice from environment variables, and certificate checks against a
 * given root file. Tests that read proxy variables first clear all eight names through ScopedEnv,
 * so the caller's environment cannot change the outcome.
 */
#include "net/http_agent.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/api_client.h"
#include "fakes/http_fake.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using qv::core::AgentSettings;
using qv::core::ApiClient;
using qv::core::create_api_client;
using qv::core::FetchResult;
using qv::test::HttpFake;
using qv::test::RecordedRequest;
using qv::test::Reply;

// Points the site, ingest and prices addresses at one server, so any API call lands there.
ApiClient client_at(const std::string& base, AgentSettings settings = {}) {
    return create_api_client(base, base, base, settings);
}

// Answers "/r/{n}" with a redirect to "/r/{n-1}" and "/r/0" with 200.
Reply redirect_chain(const RecordedRequest& r) {
    // Odd hop numbers answer 302 and even ones 301, so a chain mixes both kinds. For example, /r/3
    // goes 302 to /r/2, then 301 to /r/1, then 302 to /r/0.
    const std::string path = r.path();
    if (path.starts_with("/r/")) {
        const int n = std::stoi(path.substr(3));
        if (n == 0) return Reply::json(200, "landed");
        return Reply::redirect(n % 2 ? 302 : 301, "/r/" + std::to_string(n - 1));
    }
    // Any other path gets a 404 with an empty body.
    return Reply::text(404, "");
}

// What the agent sends to is read once (net/absolute_url): nothing leaves for an address that is
// not absolute, names no host, or has a scheme other than http and https.
TEST(HttpAgent, RefusesAddressesItCannotSendTo) {
    // error is the reason the agent appends after the URL and ": ".
    struct Case {
        std::string url;
        bool https_only;
        std::string_view error;
    };
    HttpFake server([](const RecordedRequest&) { return Reply::text(200, "reached"); });
    // host is the fake's address without its scheme, so host + "/x" is a scheme-less address that
    // names a reachable server.
    const std::string host = server.url().substr(server.url().find("://") + 3);
    // The rows show that a scheme-less address, a scheme with no host and a file URL are all "not
    // absolute". A foreign scheme is named in lower case, so SOCKS5H is reported as socks5h.
    // https_only refuses a plain http address.
    const std::array<Case, 6> cases{{
        {host + "/x", false, "not an absolute URL"},
        {"http://", false, "not an absolute URL"},
        {"file:///etc/hostname", false, "not an absolute URL"},
        {"ftp://" + host + "/x", false, "unsupported URL scheme ftp"},
        {"SOCKS5H://" + host + "/x", false, "unsupported URL scheme socks5h"},
        {server.url() + "/x", true, "not an https address"},
    }};
    const auto agent = qv::core::HttpAgent::create();
    for (const auto& c : cases) {
        qv::core::HttpRequest request;
        request.url = c.url;
        request.https_only = c.https_only;
        const auto sent = agent.send(request);
        ASSERT_FALSE(sent.has_value()) << c.url;
        EXPECT_EQ(sent.error(), c.url + ": " + std::string(c.error));
    }
    // No case reached the server. The request below shows the server is reachable, so the refusals
    // came from the agent itself and not from the network.
    EXPECT_TRUE(server.requests().empty());
    qv::core::HttpRequest reachable;
    reachable.url = server.url() + "/x";
    ASSERT_TRUE(agent.send(reachable).has_value());
}

// hops is how many redirects the chain needs. With 1 or 10, the request lands after hops + 1
// requests. With 11, it stops with a redirect error after 11 requests: the first one plus ten
// followed redirects.
TEST(HttpAgent, FollowsAtMostTenRedirects) {
    HttpFake server(redirect_chain);
    auto client = client_at(server.url());
    for (int hops : {1, 10, 11}) {
        server.clear_requests();
        auto got = qv::core::get_with_etag(client, server.url() + "/r/" + std::to_string(hops), "tok", "\"e\"");
        if (hops <= 10) {
            ASSERT_TRUE(got.has_value()) << hops << ": " << got.error().text();
            EXPECT_EQ(got->body, "landed");
            auto sent = server.requests();
            ASSERT_EQ(sent.size(), static_cast<std::size_t>(hops + 1));
            // Same host all the way: the bearer and the tag go along.
            EXPECT_EQ(sent.back().header("authorization"), "Bearer tok");
            EXPECT_EQ(sent.back().header("if-none-match"), "\"e\"");
        } else {
            ASSERT_FALSE(got.has_value());
            // Matching "edirect" accepts the message whether it is written "Redirect" or
            // "redirect".
            EXPECT_NE(got.error().message().find("edirect"), std::string::npos) << got.error().message();
            EXPECT_EQ(server.requests().size(), 11u);
        }
    }
}

// Only the five redirect statuses move the request; any other 3xx with a Location header is the
// answer itself, and the address it names is never asked for.
TEST(HttpAgent, FollowsOnlyTheRedirectStatuses) {
    // The path is the status to answer with; for example, /307 answers 307 with Location /landing.
    HttpFake server([](const RecordedRequest& r) {
        if (r.path() == "/landing") return Reply::json(200, "landed");
        return Reply::redirect(std::stoi(r.path().substr(1)), "/landing");
    });
    auto client = client_at(server.url());
    struct Case {
        int status;
        bool followed;
    };
    // 301, 302, 303, 307 and 308 are followed; 300, 304, 305 and 306 come back as the answer.
    constexpr Case cases[] = {{300, false}, {301, true},  {302, true},  {303, true},  {304, false},
                              {305, false}, {306, false}, {307, true},  {308, true}};
    for (const Case& c : cases) {
        server.clear_requests();
        qv::core::HttpRequest request;
        request.url = server.url() + "/" + std::to_string(c.status);
        // Sends through the agent directly, without get_with_etag, so the raw status is seen.
        auto got = client.agent.send(request);
        ASSERT_TRUE(got.has_value()) << c.status << ": " << got.error();
        EXPECT_EQ(got->status, c.followed ? 200 : c.status) << c.status;
        EXPECT_EQ(server.requests().size(), c.followed ? 2u : 1u) << c.status;
    }

    // A conditional GET answered 304 with a Location: not modified, not the other resource's body.
    server.clear_requests();
    auto fetched = qv::core::get_with_etag(client, server.url() + "/304", "tok", "\"e\"");
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
    EXPECT_EQ(fetched->kind, FetchResult::Kind::NotModified);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpAgent, BearerStaysWithItsHost) {
    HttpFake other([](const RecordedRequest&) { return Reply::json(200, "other"); });
    std::uint16_t port = 0;
    HttpFake server([&](const RecordedRequest& r) {
        const std::string path = r.path();
        if (path == "/to-name") return Reply::redirect(302, "http://localhost:" + std::to_string(port) + "/landing");
        if (path == "/to-port") return Reply::redirect(307, other.url() + "/landing");
        if (path == "/to-ftp") return Reply::redirect(302, "ftp://127.0.0.1:" + std::to_string(port) + "/x");
        if (path == "/to-file") return Reply::redirect(302, "file:///etc/hostname");
        return Reply::json(200, "landed");
    });
    port = server.port();
    auto client = client_at(server.url());

    for (const std::string path : {"/to-name", "/to-port"}) {
        server.clear_requests();
        other.clear_requests();
        auto got = qv::core::get_with_etag(client, server.url() + path, "secret", std::nullopt);
        ASSERT_TRUE(got.has_value()) << path << ": " << got.error().text();
        // /to-name lands back on this same server under another name, so its landing request is
        // read here; /to-port lands on other.
        auto landed = path == "/to-name" ? server.requests().back() : other.requests().back();
        EXPECT_EQ(landed.path(), "/landing") << path;
        EXPECT_FALSE(landed.header("authorization")) << path;
        EXPECT_EQ(landed.header("user-agent"), client.user_agent) << path;
    }
    for (const std::string path : {"/to-ftp", "/to-file"}) {
        auto got = qv::core::get_with_etag(client, server.url() + path, "secret", std::nullopt);
        ASSERT_FALSE(got.has_value()) << path;
        EXPECT_NE(got.error().message().find("rotocol"), std::string::npos) << got.error().message();
    }
}

// Every reply is gzip-compressed. The token path carries the short JSON, and every other path
// carries 11 MiB of spaces.
TEST(HttpAgent, GzipIsAskedForAndDecoded) {
    const std::string text = "{\"token\":\"zipped\"}";
    HttpFake server([&](const RecordedRequest& r) {
        Reply reply = Reply::json(200, r.path() == "/api/auth/token" ? text : std::string(11 * 1024 * 1024, ' '));
        reply.gzip = true;
        return reply;
    });
    auto client = client_at(server.url());
    auto token = qv::core::fetch_api_token(client, "s");
    ASSERT_TRUE(token.has_value()) << token.error().text();
    EXPECT_EQ(*token, "zipped");
    EXPECT_EQ(server.requests().at(0).header("accept-encoding"), "gzip");

    // The limit counts decoded bytes: 11 MiB of blanks arrive as a few kilobytes.
    auto session = qv::core::fetch_session(client, "s");
    ASSERT_FALSE(session.has_value());
    // 10485760 is 10 × 1024 × 1024 bytes, the limit the session fetch reports, and the body is
    // larger once decoded.
    EXPECT_NE(session.error().message().find("larger than 10485760"), std::string::npos) << session.error().message();
}

// The body size comes from the path. /exact is exactly large_body_limit and /over is one byte
// more. Any other path is 10 MiB, plus one byte for paths under /token-over. The expected message
// shows the get_with_etag limit is 67108864 bytes (64 MiB), while the token fetch stops above 10
// MiB.
TEST(HttpAgent, BodyLimits) {
    const std::size_t large = qv::core::large_body_limit;
    HttpFake server([&](const RecordedRequest& r) {
        const std::string path = r.path();
        std::size_t size = path == "/exact" ? large : path == "/over" ? large + 1 : 10 * 1024 * 1024;
        if (path.starts_with("/token-over")) size += 1;
        std::string body(size, ' ');
        // Overwrites the first 13 characters, the exact length of the JSON object, so only spaces
        // follow it and the body still parses.
        if (path.starts_with("/token")) body.replace(0, 13, "{\"token\":\"t\"}");
        Reply reply = Reply::json(200, std::move(body));
        reply.gzip = true;  // keeps the wire small; the limits count what is decoded
        reply.headers.emplace_back("ETag", "\"big\"");
        return reply;
    });
    auto client = client_at(server.url());
    auto exact = qv::core::get_with_etag(client, server.url() + "/exact", "t", std::nullopt);
    ASSERT_TRUE(exact.has_value()) << exact.error().text();
    EXPECT_EQ(exact->body.size(), large);
    EXPECT_EQ(exact->etag, "\"big\"");
    auto over = qv::core::get_with_etag(client, server.url() + "/over", "t", std::nullopt);
    ASSERT_FALSE(over.has_value());
    EXPECT_NE(over.error().message().find("larger than 67108864"), std::string::npos) << over.error().message();

    auto site = create_api_client(server.url() + "/token-exact", std::nullopt, std::nullopt);
    // "/token-exact/api/auth/token" starts with "/token": a 10 MiB token body is still read.
    auto at_limit = qv::core::fetch_api_token(site, "s");
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text();
    // Paths under /token-over are one byte over 10 MiB, so this token fetch fails.
    auto site_over = create_api_client(server.url() + "/token-over", std::nullopt, std::nullopt);
    EXPECT_FALSE(qv::core::fetch_api_token(site_over, "s").has_value());
}

// The whole-request limit is 300 ms. A server that never answers, one that stalls partway through
// the body, and one that sends 40 bytes two at a time every 50 ms (20 × 50 ms, about 1 s) all time
// out, even though bytes keep arriving in the last case. The 10-byte trickle needs about 5 × 10 ms
// and completes.
TEST(HttpAgent, WholeRequestTimeLimit) {
    HttpFake server([](const RecordedRequest& r) {
        const std::string path = r.path();
        if (path == "/silent") return Reply::silent();
        if (path == "/stall-body") return Reply::stall(200, std::string(1000, 'a'), 500);
        if (path == "/trickle") return Reply::slow(200, std::string(40, 'b'), 2, 50ms);  // about 1 s in all
        if (path == "/quick-trickle") return Reply::slow(200, "abcdefghij", 2, 10ms);
        return Reply::text(404, "");
    });
    // The connect limit is set far above the request limit, so only the whole-request limit can
    // end these requests.
    auto client = client_at(server.url(), {.request_timeout = 300ms, .connect_timeout = 15s, .ca_file = {}});
    for (const std::string path : {"/silent", "/stall-body", "/trickle"}) {
        auto got = qv::core::get_with_etag(client, server.url() + path, "t", std::nullopt);
        ASSERT_FALSE(got.has_value()) << path;
        EXPECT_NE(got.error().message().find("imed out"), std::string::npos) << path << ": " << got.error().message();
    }
    auto quick = qv::core::get_with_etag(client, server.url() + "/quick-trickle", "t", std::nullopt);
    ASSERT_TRUE(quick.has_value()) << quick.error().text();
    EXPECT_EQ(quick->body, "abcdefghij");
}

// A loopback listener that never accepts, with its queue filled: further connection attempts get
// no answer, as from a host that drops them.
class Unanswering {
public:
    // Binds an ephemeral loopback port with a backlog of 0, then starts three non-blocking
    // connections that are never accepted, so they fill the queue. Their connect results are
    // ignored because a non-blocking connect returns before it completes. The 100 ms sleep lets
    // them settle before the test connects. Throws if bind or listen fails.
    Unanswering() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 0) != 0)
            throw std::runtime_error("listen");
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
        }
        std::this_thread::sleep_for(100ms);
    }
    // Closes every filler socket and then the listener, so the port is released when the test
    // ends.
    ~Unanswering() {
        for (int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// The 300 ms connect limit is set against a 60 s request limit. The error message carries the
// elapsed milliseconds after " after ", which is 7 characters long. The number parsed there must
// be positive and below 60000.
TEST(HttpAgent, ConnectTimeLimit) {
    Unanswering host;
    auto client = client_at(host.url(), {.request_timeout = 60s, .connect_timeout = 300ms, .ca_file = {}});
    auto got = qv::core::fetch_api_token(client, "s");
    ASSERT_FALSE(got.has_value());
    // The connect limit ended it, not the whole-request one.
    const std::string message = got.error().message();
    const auto after = message.find(" after ");
    ASSERT_NE(after, std::string::npos) << message;
    const long elapsed_ms = std::strtol(message.c_str() + after + 7, nullptr, 10);
    EXPECT_GT(elapsed_ms, 0) << message;
    EXPECT_LT(elapsed_ms, 60000) << message;
}

// Six alternating requests on the client and its copy use a single server connection, so the copy
// shares the agent's pool. Then two threads each send 30 requests whose bodies echo their own
// paths. good reaches 60 only if each of the 60 replies arrives, and on the thread that sent it.
TEST(HttpAgent, ConnectionsAreReusedAndSharedAcrossThreads) {
    HttpFake server([](const RecordedRequest& r) { return Reply::json(200, r.path()); });
    auto client = client_at(server.url());
    const ApiClient copy = client;  // a copy shares the agent and its connections
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(qv::core::get_with_etag(client, server.url() + "/a", "t", std::nullopt).has_value());
        ASSERT_TRUE(qv::core::get_with_etag(copy, server.url() + "/b", "t", std::nullopt).has_value());
    }
    EXPECT_EQ(server.connections(), 1u);

    std::atomic<int> good{0};
    auto work = [&](const ApiClient& c, const std::string& name) {
        for (int i = 0; i < 30; ++i) {
            const std::string path = "/" + name + std::to_string(i);
            auto got = qv::core::get_with_etag(c, server.url() + path, "t", std::nullopt);
            if (got && got->body == path) ++good;
        }
    };
    std::thread first(work, std::cref(client), "x");
    std::thread second(work, std::cref(copy), "y");
    first.join();
    second.join();
    EXPECT_EQ(good.load(), 60);
    // Each thread keeps one connection for its run of requests; a third may appear when both
    // start at once and the idle connection goes to one of them.
    EXPECT_LE(server.connections(), 3u);
}

// Each case clears all eight variables and then sets its own; ScopedEnv puts them back when env
// ends with the iteration. The rows show the order: ALL_PROXY before HTTPS_PROXY before
// HTTP_PROXY, and upper case before lower case at each step. NO_PROXY wins over no_proxy. An empty
// value or an ftp proxy is passed over, while a value with no scheme is taken as it is.
TEST(HttpAgent, ProxyVariablesOrder) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string proxy, no_proxy;
    };
    const std::vector<Case> cases = {
        {{}, "", ""},
        {{{"http_proxy", "http://low:1"}}, "http://low:1", ""},
        {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http://up:1", ""},
        {{{"HTTP_PROXY", "http://h:1"}, {"https_proxy", "http://s:1"}}, "http://s:1", ""},
        {{{"all_proxy", "socks5h://a:1"}, {"HTTPS_PROXY", "http://s:1"}}, "socks5h://a:1", ""},
        {{{"ALL_PROXY", "http://A:1"}, {"all_proxy", "http://a:1"}}, "http://A:1", ""},
        {{{"ALL_PROXY", ""}, {"HTTPS_PROXY", "ftp://bad:1"}, {"http_proxy", "127.0.0.1:3128"}}, "127.0.0.1:3128", ""},
        {{{"HTTPS_PROXY", "http://s:1"}, {"NO_PROXY", "a.test"}, {"no_proxy", "b.test"}}, "http://s:1", "a.test"},
        {{{"no_proxy", "b.test,127.0.0.1"}}, "", "b.test,127.0.0.1"},
    };
    const char* names[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                           "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<qv::test::ScopedEnv>> env;
        for (const char* name : names) env.push_back(std::make_unique<qv::test::ScopedEnv>(name, nullptr));
        for (const auto& [name, value] : c.env) env.push_back(std::make_unique<qv::test::ScopedEnv>(name, value));
        auto settings = qv::core::proxy_from_environment();
        EXPECT_EQ(settings.proxy, c.proxy) << c.proxy;
        EXPECT_EQ(settings.no_proxy, c.no_proxy) << c.proxy;
    }
}

// A real proxy on a loopback port, started and stopped by the test.
class Tinyproxy {
public:
    // Writes a config that listens on a free loopback port and allows only 127.0.0.1. It then
    // starts tinyproxy with -d and its log in the temporary directory, and waits up to 10 s for
    // the port. ready() reports whether the port opened, and log() lets a failing test show why.
    Tinyproxy() {
        port_ = qv::test::free_loopback_port();
        qv::test::write_file(dir_ / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                                          "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                                          "MaxClients 20\nLogLevel Info\n");
        process_ = std::make_unique<qv::test::ChildProcess>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()}, dir_.path(),
            dir_ / "tinyproxy.log");
        ready_ = qv::test::wait_for_port(port_, 10s);
    }
    bool ready() const { return ready_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return qv::test::read_file(dir_ / "tinyproxy.log"); }

private:
    // Declared before process_, so the directory is destroyed after the child process object.
    qv::test::TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<qv::test::ChildProcess> process_;
    bool ready_ = false;
};

// Each case sends one token request and reads the Via header, which contains "tinyproxy" only when
// the request went through the proxy. dead_proxy is a free port, so choosing it makes the request
// fail before it reaches the server, as the row with https_proxy over HTTP_PROXY shows.
TEST(HttpAgent, ProxyFromEnvironmentThroughTinyproxy) {
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    HttpFake server([](const RecordedRequest&) { return Reply::json(200, "{\"token\":\"t\"}"); });
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(qv::test::free_loopback_port());

    struct Case {
        std::vector<std::pair<const char*, std::string>> env;
        bool via_proxy;
        bool fails = false;
    };
    const std::vector<Case> cases = {
        {{{"HTTPS_PROXY", proxy.url()}}, true},
        {{{"https_proxy", proxy.url()}}, true},
        {{{"HTTP_PROXY", proxy.url()}}, true},
        {{{"http_proxy", proxy.url()}}, true},
        {{{"ALL_PROXY", proxy.url()}, {"HTTP_PROXY", dead_proxy}}, true},
        // The upper-case name wins over the lower-case one, and HTTPS_PROXY over HTTP_PROXY.
        {{{"HTTP_PROXY", proxy.url()}, {"http_proxy", dead_proxy}}, true},
        {{{"https_proxy", dead_proxy}, {"HTTP_PROXY", proxy.url()}}, false, true},
        {{{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, false},
        {{{"http_proxy", proxy.url()}, {"no_proxy", "localhost,127.0.0.1"}}, false},
        {{}, false},
    };
    const char* names[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                           "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [name, value] : c.env) label += std::string(name) + "=" + value + " ";
        SCOPED_TRACE(label);
        std::vector<std::unique_ptr<qv::test::ScopedEnv>> env;
        for (const char* name : names) env.push_back(std::make_unique<qv::test::ScopedEnv>(name, nullptr));
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<qv::test::ScopedEnv>(name, value.c_str()));
        auto client = client_at(server.url());
        server.clear_requests();
        auto token = qv::core::fetch_api_token(client, "s");
        if (c.fails) {
            EXPECT_FALSE(token.has_value());
            EXPECT_TRUE(server.requests().empty());
            continue;
        }
        ASSERT_TRUE(token.has_value()) << token.error().text();
        ASSERT_EQ(server.requests().size(), 1u);
        const auto via = server.requests()[0].header("via");
        EXPECT_EQ(via && via->find("tinyproxy") != std::string::npos, c.via_proxy) << via.value_or("<no Via>");
        // The bearer still reaches the server unchanged when the request goes through the proxy.
        EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer s");
    }
}

TEST(HttpAgent, HttpsVerifiesAgainstTheGivenRoots) {
    qv::test::TempDir dir;
    const auto run = [&](std::vector<std::string> argv) {
        qv::test::ChildProcess p(std::move(argv), dir.path(), dir / "openssl.log");
        // Waits up to 3000 × 10 ms = 30 s for the child to exit; success is judged afterwards by
        // whether the output file exists.
        for (int i = 0; i < 3000 && p.running(); ++i) std::this_thread::sleep_for(10ms);
    };
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (dir / "key.pem").string(), "-out",
         (dir / "cert.pem").string()});
    ASSERT_TRUE(std::filesystem::exists(dir / "cert.pem")) << qv::test::read_file(dir / "openssl.log");
    qv::test::write_file(dir / "markets.json", "{\"format\":1}");

    const std::uint16_t port = qv::test::free_loopback_port();
    qv::test::ChildProcess server({"openssl", "s_server", "-quiet", "-WWW", "-accept", "127.0.0.1:" + std::to_string(port),
                                   "-cert", (dir / "cert.pem").string(), "-key", (dir / "key.pem").string()},
                                  dir.path(), dir / "s_server.log");
    ASSERT_TRUE(qv::test::wait_for_port(port, 10s)) << qv::test::read_file(dir / "s_server.log");
    const std::string base = "https://127.0.0.1:" + std::to_string(port);

    auto trusting = client_at(base, {.request_timeout = 10s, .connect_timeout = 5s, .ca_file = dir / "cert.pem"});
    auto got = qv::core::get_with_etag(trusting, base + "/markets.json", "t", std::nullopt);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->body, "{\"format\":1}");

    {
        // Through a proxy the TLS session is tunnelled (CONNECT) and still checked end to end.
        Tinyproxy proxy;
        ASSERT_TRUE(proxy.ready()) << proxy.log();
        // All proxy variables are cleared before HTTPS_PROXY is set, so the tinyproxy route is the
        // only one in play. Leaving the block restores the environment and ends the Tinyproxy
        // object before the system-roots check.
        const char* names[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                               "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"};
        std::vector<std::unique_ptr<qv::test::ScopedEnv>> env;
        for (const char* name : names) env.push_back(std::make_unique<qv::test::ScopedEnv>(name, nullptr));
        qv::test::ScopedEnv via("HTTPS_PROXY", proxy.url().c_str());
        auto proxied = client_at(base, {.request_timeout = 10s, .connect_timeout = 5s, .ca_file = dir / "cert.pem"});
        auto tunnelled = qv::core::get_with_etag(proxied, base + "/markets.json", "t", std::nullopt);
        ASSERT_TRUE(tunnelled.has_value()) << tunnelled.error().text();
        EXPECT_EQ(tunnelled->body, "{\"format\":1}");
        // A CONNECT to the server's port in the proxy log shows the TLS session was tunnelled
        // instead of sent directly.
        EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(port)), std::string::npos) << proxy.log();
    }

    auto system_roots = client_at(base, {.request_timeout = 10s, .connect_timeout = 5s, .ca_file = {}});
    auto refused = qv::core::get_with_etag(system_roots, base + "/markets.json", "t", std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();
}

}  // namespace
