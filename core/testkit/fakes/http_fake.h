#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the tests and the demo. It is written on plain
// sockets rather than on an HTTP server library because the tests assert what went on the wire:
// the request headers in the order they were sent (a library's header map sorts them), and
// answers that stall, break off or trickle in the middle of a body.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    // As sent on the request line (a proxy may send the absolute form).
    std::string target;
    Headers headers;  // in the order received
    std::string body;
    // Serial number of the connection it came on, from 1: equal numbers mean a reused connection.
    std::uint64_t connection = 0;

    // The path without the query, also for an absolute-form target.
    std::string path() const;
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The names of the headers, in order.
    std::vector<std::string> header_names() const;
};

struct Reply {
    enum class Mode {
        Normal,
        Drop,   // close the connection without answering
        Silent, // send nothing at all and keep the connection open
        Stall,  // send the head and the first `cut_after` bytes of the body, then send nothing more
        Cut,    // send the head and the first `cut_after` bytes of the body, then close
        Slow,   // send the body in pieces of `piece` bytes, `delay` apart
    };
    int status = 200;
    Headers headers;
    std::string body;
    Mode mode = Mode::Normal;
    std::size_t cut_after = 0;
    std::size_t piece = 1;
    std::chrono::milliseconds delay{0};
    // Send the body gzip-compressed with Content-Encoding: gzip.
    bool gzip = false;

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
    static Reply redirect(int status, std::string location);
    static Reply drop();
    static Reply silent();
    static Reply stall(int status, std::string body, std::size_t cut_after);
    static Reply cut(int status, std::string body, std::size_t cut_after);
    static Reply slow(int status, std::string body, std::size_t piece, std::chrono::milliseconds delay);
    Reply& with_header(std::string name, std::string value);
};

class HttpFake {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Listens on 127.0.0.1 at `port` (0: a free port the system picks).
    explicit HttpFake(Handler handler, std::uint16_t port = 0);
    ~HttpFake();
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:{port}"
    std::string url() const;

    std::vector<RecordedRequest> requests() const;
    void clear_requests();
    // Connections accepted so far.
    std::uint64_t connections() const { return connections_.load(); }

    // Stops accepting, closes every connection (stalled ones too) and joins the threads.
    void stop();

private:
    void accept_loop();
    void serve(int fd, std::uint64_t connection);
    bool send_reply(int fd, const RecordedRequest& request, Reply reply);
    bool wait_readable_or_stop(int fd, std::chrono::milliseconds timeout);

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> connections_{0};
    std::thread acceptor_;

    mutable std::mutex lock_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
};

}  // namespace qv::test
