#pragma once
// A loopback HTTPS server (or plain HTTP, for the refusals) on cpp-httplib, with a certificate
// for 127.0.0.1 that the test binary makes with openssl on first use. Only the updater under
// test is handed the certificate, as its CA file.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace qv::test {

// The certificate and key, made once per test binary.
struct Certificate {
    std::filesystem::path cert;
    std::filesystem::path key;
};
const Certificate& loopback_certificate();

class LoopbackServer {
public:
    enum class Scheme { Https, Http };
    explicit LoopbackServer(Scheme scheme = Scheme::Https);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Register routes here, then start().
    httplib::Server& routes() { return *server; }
    void start();

    std::string url(const std::string& path) const;
    const std::filesystem::path& ca_file() const { return loopback_certificate().cert; }
    // The paths requested so far, in order of their answers.
    std::vector<std::string> requested() const;

private:
    std::unique_ptr<httplib::Server> server;
    std::string base;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::string> paths;
};

}  // namespace qv::test
