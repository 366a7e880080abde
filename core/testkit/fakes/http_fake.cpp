/*
 * Runs a small HTTP/1.1 server on the loopback interface for tests. The constructor binds a socket
 * and starts an acceptor thread, and accept_loop starts one serve thread per connection. serve
 * parses each request, records it, asks the handler for a Reply and writes it with send_reply. A
 * Reply's mode makes the server answer normally, slowly, partly or not at all. Recorded requests,
 * open sockets and worker threads are shared under lock_, stopping_ tells every loop to finish,
 * and the destructor's stop() joins all threads.
 */
#include "fakes/http_fake.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace qv::test {

namespace {

// Lowers ASCII only: 32 is the distance from 'A' to 'a', and every other byte, UTF-8 ones
// included, stays as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Header names and the Connection value are compared without ASCII case.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Strips spaces and tabs around a header name or value, and a trailing '\r' as well.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Reason phrases for the statuses in use. Any other code still gets a well-formed status line with
// the word "Status".
std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 413: return "Content Too Large";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Compresses in one deflate call. Window bits 15 + 16 ask zlib for a gzip wrapper rather than a
// zlib one. The buffer, sized by deflateBound plus a margin, lets Z_FINISH complete in one step.
// Any result but Z_STREAM_END throws, after the stream is freed.
std::string gzip(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// Writes until everything is sent, retrying after EINTR. MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of a SIGPIPE, and a zero or failing send returns false.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string RecordedRequest::path() const {
    std::string_view t = target;
    if (auto scheme = t.find("://"); scheme != std::string_view::npos && scheme < t.find('/')) {
        auto slash = t.find('/', scheme + 3);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    return std::string(t.substr(0, t.find('?')));
}

// The value of the first header with this name, compared without case; any duplicate after it is
// never returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

// Names in arrival order and original spelling, duplicates kept.
std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

Reply Reply::json(int status, std::string body) {
    return text(status, std::move(body), "application/json");
}

// Every text reply carries its Content-Type; send_reply adds Content-Length later.
Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

// A redirect has no body, so send_reply adds Content-Length: 0.
Reply Reply::redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// Drop closes the connection without any reply, while Silent keeps it open and sends nothing.
Reply Reply::drop() {
    Reply r;
    r.mode = Mode::Drop;
    return r;
}

Reply Reply::silent() {
    Reply r;
    r.mode = Mode::Silent;
    return r;
}

// Stall sends the head and the first cut_after bytes of the body, then holds the connection open;
// Cut sends the same and closes. Content-Length still states the full body size, so the client
// sees a short body.
Reply Reply::stall(int status, std::string body, std::size_t cut_after) {
    Reply r = text(status, std::move(body));
    r.mode = Mode::Stall;
    r.cut_after = cut_after;
    return r;
}

Reply Reply::cut(int status, std::string body, std::size_t cut_after) {
    Reply r = stall(status, std::move(body), cut_after);
    r.mode = Mode::Cut;
    return r;
}

// Slow sends the body in pieces of `piece` bytes, waiting `delay` before each one. A piece of 0 is
// raised to 1 so the send loop always advances.
Reply Reply::slow(int status, std::string body, std::size_t piece, std::chrono::milliseconds delay) {
    Reply r = text(status, std::move(body));
    r.mode = Mode::Slow;
    r.piece = std::max<std::size_t>(piece, 1);
    r.delay = delay;
    return r;
}

// Returns *this so headers can be chained onto a factory call.
Reply& Reply::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

HttpFake::HttpFake(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpFake::~HttpFake() { stop(); }

std::string HttpFake::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> HttpFake::requests() const {
    std::lock_guard lock(lock_);
    return requests_;
}

void HttpFake::clear_requests() {
    std::lock_guard lock(lock_);
    requests_.clear();
}

// Running it twice does nothing, because of the exchange on stopping_. The listening socket is
// shut down and the acceptor joined first, so no new worker can appear. Each open connection is
// then shut down so its blocked wait or recv returns. The workers are joined outside the lock,
// since serve takes lock_ on its way out.
void HttpFake::stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(lock_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

// Polls with a 50 ms timeout so a stop is noticed even when no connection comes. TCP_NODELAY sends
// small replies without delay.
void HttpFake::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::uint64_t connection = ++connections_;
        // This check under the lock pairs with stop(). Once stop() has swapped workers_ out, a
        // connection accepted late is closed instead of getting a thread nobody joins.
        std::lock_guard lock(lock_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

// Waits in 20 ms polls so stopping_ is seen soon. Returns true when the socket is readable, which
// includes the peer's close, and false on timeout or stop.
bool HttpFake::wait_readable_or_stop(int fd, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
    return false;
}

// Serves the requests of one connection in turn. Unparsed bytes stay in buffer across requests, so
// pipelined requests are handled in order.
void HttpFake::serve(int fd, std::uint64_t connection) {
    std::string buffer;
    char chunk[16384];
    // Waits up to an hour for data. Stop, timeout, end of stream and a receive error all return
    // false, and each of them ends the connection.
    auto read_more = [&]() {
        if (!wait_readable_or_stop(fd, std::chrono::hours(1))) return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    bool open = true;
    while (open && !stopping_) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (buffer.size() > 1 << 20 || !read_more()) {
                open = false;
                break;
            }
        if (!open) break;

        RecordedRequest request;
        request.connection = connection;
        std::string_view head(buffer.data(), head_end);
        auto line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        auto sp1 = request_line.find(' ');
        auto sp2 = request_line.rfind(' ');
        // A request line without two separate spaces ends the connection without a reply.
        if (sp1 == std::string_view::npos || sp2 == sp1) break;
        request.method = std::string(request_line.substr(0, sp1));
        request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            std::string_view line = head.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
            pos = next == std::string_view::npos ? head.size() : next + 2;
            auto colon = line.find(':');
            // Header lines without a colon are skipped; the others keep their spelling and order.
            if (colon == std::string_view::npos) continue;
            request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
        }
        buffer.erase(0, head_end + 4);

        // Without Content-Length the body is taken as empty. A value that is not all digits, or is
        // over 1 GiB, ends the connection.
        std::size_t length = 0;
        if (auto value = request.header("content-length")) {
            const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
            if (ec != std::errc() || end != value->data() + value->size() || length > (std::size_t{1} << 30)) break;
        }
        while (buffer.size() < length)
            if (!read_more()) {
                open = false;
                break;
            }
        if (!open) break;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);

        {
            // The request is recorded before the handler runs, so it shows in requests() even when
            // its reply never arrives.
            std::lock_guard lock(lock_);
            requests_.push_back(request);
        }
        Reply reply = handler_(request);
        auto close_header = request.header("connection");
        // The connection stays open for the next request unless the reply's mode ended it or the
        // client sent Connection: close.
        open = send_reply(fd, request, std::move(reply)) && !(close_header && iequals(*close_header, "close"));
    }
    {
        std::lock_guard lock(lock_);
        // The descriptor leaves open_fds_ before it is closed, so stop() never shuts down a
        // descriptor number already reused by another socket.
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    ::close(fd);
}

// Returns whether the connection may carry another request; only Normal and a fully sent Slow
// reply can return true.
bool HttpFake::send_reply(int fd, const RecordedRequest& request, Reply reply) {
    if (reply.mode == Reply::Mode::Drop) return false;
    if (reply.gzip) {
        reply.body = gzip(reply.body);
        reply.headers.emplace_back("Content-Encoding", "gzip");
    }
    // Replies with status 204 or 304, and replies to HEAD, lose their body and get no automatic
    // Content-Length.
    const bool bodiless = reply.status == 204 || reply.status == 304 || request.method == "HEAD";
    if (bodiless) reply.body.clear();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
        has_length = has_length || iequals(name, "content-length");
        head += name + ": " + value + "\r\n";
    }
    // A Content-Length set by the handler wins, which lets a test announce a length that does not
    // match the body.
    if (!has_length && !bodiless) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "\r\n";

    switch (reply.mode) {
        case Reply::Mode::Normal: return send_all(fd, head + reply.body);
        // Silent sends nothing and Stall sends a partial reply. Both then read and discard
        // whatever the client sends until it closes, an hour passes or the server stops.
        case Reply::Mode::Silent:
        case Reply::Mode::Stall:
            if (reply.mode == Reply::Mode::Stall) send_all(fd, head + reply.body.substr(0, reply.cut_after));
            // Hold the connection open without a byte more until the client gives up or we stop.
            while (wait_readable_or_stop(fd, std::chrono::hours(1))) {
                char c;
                if (::recv(fd, &c, 1, 0) <= 0) break;
            }
            return false;
        case Reply::Mode::Cut:
            send_all(fd, head + reply.body.substr(0, reply.cut_after));
            return false;
        case Reply::Mode::Slow: {
            if (!send_all(fd, head)) return false;
            for (std::size_t at = 0; at < reply.body.size(); at += reply.piece) {
                // The wait doubles as the pause between pieces. Readable input, which includes the
                // client's close, aborts the reply, and so does a stop.
                if (wait_readable_or_stop(fd, reply.delay) || stopping_) return false;
                if (!send_all(fd, std::string_view(reply.body).substr(at, reply.piece))) return false;
            }
            return true;
        }
        // Drop has already returned at the top of the method.
        case Reply::Mode::Drop: break;
    }
    return false;
}

}  // namespace qv::test
