#include "support/tls_server.h"

#include <chrono>
#include <stdexcept>

#include "support/process.h"

namespace qv::test {

const Certificate& loopback_certificate() {
    // The folder is static, so the certificate and key files last as long as the process that
    // reuses them.
    static TempDir dir;
    static const Certificate certificate = [] {
        Certificate made{dir / "cert.pem", dir / "key.pem"};
        const auto result = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                         made.key.string(), "-out", made.cert.string()});
        if (result.exit_code != 0) throw std::runtime_error("openssl failed: " + result.output);
        return made;
    }();
    return certificate;
}

LoopbackServer::LoopbackServer(Scheme scheme) {
    if (scheme == Scheme::Https) {
        const auto& c = loopback_certificate();
        server = std::make_unique<httplib::SSLServer>(c.cert.c_str(), c.key.c_str());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) throw std::runtime_error("the loopback server could not be set up");
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("no loopback port");
    base = (scheme == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port);
    // The logger runs once per handled request, on the server's threads, so the path list is
    // guarded by the mutex.
    server->set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard lock(mutex);
        paths.push_back(request.path);
    });
}

void LoopbackServer::start() {
    thread = std::thread([this] { server->listen_after_bind(); });
    // This version of the library has no wait for readiness; the port is bound already, so a
    // connection that comes early waits in the backlog anyway.
    for (int i = 0; i < 2000 && !server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop makes listen_after_bind return, and only then can the thread be joined.
LoopbackServer::~LoopbackServer() {
    server->stop();
    if (thread.joinable()) thread.join();
}

std::string LoopbackServer::url(const std::string& path) const { return base + path; }

std::vector<std::string> LoopbackServer::requested() const {
    std::lock_guard lock(mutex);
    return paths;
}

}  // namespace qv::test
