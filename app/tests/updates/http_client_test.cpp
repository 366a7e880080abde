// The core agent's additions for the updater, through the qv/http.h façade. The answers come
// from a raw loopback socket, since a server library would not send a malformed Content-Length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qv/http.h>

#include "support/tls_server.h"

namespace {

// Answers each connection with the same bytes, then closes it.
class CannedServer {
public:
    explicit CannedServer(std::string answer) : reply(std::move(answer)) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::listen(fd, 4);
        // The port was left at zero, so the kernel chose a free one and getsockname read it back.
        // The thread starts only after fd and port are set. It serves one connection at a time
        // until accept fails or stopping is set. It sends the same reply whatever was asked.
        thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0 || stopping) {
                    if (c >= 0) ::close(c);
                    return;
                }
                // This is counted before any request bytes are read, so an accepted connection
                // counts even if it sends nothing; HttpsOnlyRefusesAPlainAddressBeforeConnecting
                // relies on this count staying at zero.
                ++connections;
                std::string request;
                char buffer[4096];
                // Reading stops at the blank line that ends the headers, or when read returns zero
                // or fails; the reply is sent in either case.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::read(c, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                (void)!::write(c, reply.data(), reply.size());
                ::shutdown(c, SHUT_WR);
                ::close(c);
            }
        });
    }
    // stopping is set first, so however accept wakes, the thread returns instead of serving. The
    // thread is joined before fd is closed, because the thread is still using fd until then.
    ~CannedServer() {
        stopping = true;
        ::shutdown(fd, SHUT_RDWR);
        // Wake the accept with a connection of our own, for kernels where shutdown does not.
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // This is the listener's own port; the connect is only there to make accept return, so its
        // result is not checked.
        addr.sin_port = htons(port);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(c);
        thread.join();
        ::close(fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/pkg"; }
    int connections_seen() const { return connections; }

private:
    std::string reply;
    int fd = -1;
    std::uint16_t port = 0;
    // Atomic because the destructor and the test thread touch these while the accept thread reads
    // or bumps them.
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::thread thread;
};

struct LengthCase {
    const char* header;  // the Content-Length line, or "" for none (the body then ends with the connection)
    // The total that on_chunk must receive with every chunk: the parsed length, or nullopt when
    // the header is absent or not a plain unsigned decimal.
    std::optional<std::uint64_t> announced;
};

TEST(HttpClient, AnnouncesOnlyAValidUnsignedContentLength) {
    // For example, "005" still announces 5, because leading zeros keep it a plain unsigned number,
    // while "+5" announces nothing. In all four cases the five body bytes "hello" arrive.
    const std::array<LengthCase, 4> cases = {{
        {"Content-Length: 5\r\n", 5},
        {"Content-Length: 005\r\n", 5},
        {"Content-Length: +5\r\n", std::nullopt},  // libcurl reads it; it is no plain unsigned integer
        {"", std::nullopt},
    }};
    const auto client = qv::core::HttpClient::create({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // With no Content-Length, the body ends where the server shuts the connection down, and
        // Connection: close makes that a valid end of body.
        CannedServer server(std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n") + c.header + "\r\nhello");
        std::vector<std::optional<std::uint64_t>> announced;
        std::string seen;
        const auto response = client.get({.url = server.url(),
                                          .headers = {},
                                          .https_only = false,
                                          .body_limit = 1024,
                                          .on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                                              seen += chunk;
                                              announced.push_back(total);
                                          }});
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(response->body, "hello");
        EXPECT_EQ(seen, "hello");
        // Without this check, the loop below would pass vacuously if on_chunk were never called.
        ASSERT_FALSE(announced.empty());
        // Every call must carry the expected total, not only the first.
        for (const auto& a : announced) EXPECT_EQ(a, c.announced);
    }
}

TEST(HttpClient, HttpsOnlyRefusesAPlainAddressBeforeConnecting) {
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const auto client = qv::core::HttpClient::create({});
    const auto response =
        client.get({.url = server.url(), .headers = {}, .https_only = true, .body_limit = 1024, .on_chunk = {}});
    ASSERT_FALSE(response.has_value());
    EXPECT_THAT(response.error(), ::testing::HasSubstr("not an https address"));
    // Zero accepted connections shows the client never opened a socket to the server.
    EXPECT_EQ(server.connections_seen(), 0);
}

TEST(HttpClient, ErrorStatusBodiesAreNotHandedToTheChunkCallback) {
    CannedServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    const auto client = qv::core::HttpClient::create({});
    int chunks = 0;
    const auto response = client.get({.url = server.url(),
                                      .headers = {},
                                      .https_only = false,
                                      .body_limit = 1024,
                                      .on_chunk = [&](std::string_view, std::optional<std::uint64_t>) { ++chunks; }});
    // A 404 still comes back as a value. Transport failures are the error side, while HTTP error
    // statuses show up in status.
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 404);
    // The 404 body never reaches on_chunk.
    EXPECT_EQ(chunks, 0);
}

// A host that compresses what it may: the announced length must still count the bytes handed over.
TEST(HttpClient, TheBodyComesAsItsLengthCountsIt) {
    // An HTTPS loopback server whose routes are httplib handlers; https_only is true below, and
    // ca_file lets the client trust its certificate.
    qv::test::LoopbackServer server;
    // 20000 identical bytes shrink greatly if compressed, so a total taken from the wire would
    // differ widely from the bytes handed over.
    const std::string text(20000, 'a');
    server.routes().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) { res.set_content(text, "text/plain"); });
    server.start();
    const auto client = qv::core::HttpClient::create({.request_timeout = std::chrono::seconds(30),
                                                      .connect_timeout = std::chrono::seconds(10),
                                                      .ca_file = server.ca_file()});
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    const auto response = client.get({.url = server.url("/pkg"),
                                      .headers = {},
                                      .https_only = true,
                                      .body_limit = 1 << 20,
                                      .on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                                          received += chunk.size();
                                          // Only the last total is kept; it must equal the sum of
                                          // the chunk sizes, 20000.
                                          announced = total;
                                      }});
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->body, text);
    EXPECT_EQ(announced, received);
}

}  // namespace
