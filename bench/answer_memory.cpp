// What reading the largest answers the site can send costs in memory: a 10 MiB site answer
// `{"token":"t","x":[0,0,…]}` read as a Token body, and a device-grant answer of just under the
// 10 MiB body limit (the authorization's fields, then the same array) taken from a loopback
// server by request_device_authorization. Each is read in a child process of its own; the figure
// is the child's peak resident size above what it held just before the read, against the
// body's size (the bar: about twice the body).
//
// Usage: bench_answer_memory

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "fakes/http_fake.h"
#include "net/api_json.h"
#include "net/http_agent.h"
#include "signin/device_grant.h"

namespace {

constexpr std::size_t mib = 1024 * 1024;

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = field;
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// `head` then `,"x":[0,0,…]}` up to `size` bytes in all.
std::string padded_answer(const std::string& head, std::size_t size) {
    std::string body = head + ",\"x\":[0";
    const std::size_t end = size - 2;
    while (body.size() + 2 <= end) body += ",0";
    body += "]}";
    return body;
}

// Runs `read` in a child and gives its peak growth in KiB (the peak is reset just before), or -1.
long child_peak_kib(const std::function<bool()>& read) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Resets the peak to what is resident now, so the figure is the read's alone.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS:");
        const bool ok = read();
        long grown = status_kib("VmHWM:") - before;
        if (!ok) grown = -1;
        (void)!::write(fds[1], &grown, sizeof grown);
        std::_Exit(0);
    }
    ::close(fds[1]);
    long grown = -1;
    if (::read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return grown;
}

void report(const char* what, std::size_t body_size, long kib) {
    if (kib < 0) {
        std::printf("%-34s failed\n", what);
        return;
    }
    const double body_mib = static_cast<double>(body_size) / static_cast<double>(mib);
    const double grown_mib = static_cast<double>(kib) / 1024.0;
    std::printf("%-34s body %5.1f MiB, peak growth %7.1f MiB (%.2f x the body)\n", what, body_mib, grown_mib,
                grown_mib / body_mib);
}

}  // namespace

int main() {
    const std::string site_answer = padded_answer("{\"token\":\"t\"", 10 * mib);
    report("site answer (Token body)", site_answer.size(), child_peak_kib([&] {
               const auto token = qv::core::read_token_body(site_answer);
               return token && *token == "t";
           }));

    const std::string grant_answer = padded_answer(
        R"({"device_code":"d","user_code":"U","verification_uri":"https://site.example/device","expires_in":600)",
        qv::core::default_body_limit - 64);
    qv::test::HttpFake server([&](const qv::test::RecordedRequest&) { return qv::test::Reply::json(200, grant_answer); });
    const qv::core::DeviceGrantClient client{.client_id = "quorvantile-app",
                                             .device_authorization_url = server.url() + "/api/auth/device/code",
                                             .token_url = server.url() + "/api/auth/device/token"};
    const qv::core::HttpAgent agent = qv::core::HttpAgent::create({});
    // The body arrives in the child; the server, its copy of the body and the generator's copy
    // stay behind in this process.
    report("device-grant answer (over loopback)", grant_answer.size(), child_peak_kib([&] {
               const auto answer = qv::core::request_device_authorization(agent, client);
               return answer && answer->user_code == "U";
           }));
    return 0;
}
