// fake-network: the price network on a loopback port, for the demo and for trying the program
// without the real services.
//
//   fake-network [--port N] [--auto-approve SECONDS] [--account NAME] [--prices DIR]
//                [--session TOKEN=API_TOKEN]... [--verification-uri URL] [--log-requests]
//
// Sign-ins are approved SECONDS (default 3) after their code was handed out. The approval page
// handed out is URL, by default "http://localhost:PORT/device": the program opens a plain-http
// approval page only on the host localhost. Files below DIR are
// served under the prices base ("/v1/prices/"), each with an entity tag made from its bytes.
// With --log-requests every request is written to standard output as "request METHOD PATH",
// within a tenth of a second of its arrival, for scripts that watch the program's traffic.
// Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "fakes/fake_network.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: fake-network [--port N] [--auto-approve SECONDS] [--account NAME] [--prices DIR]\n"
                 "                    [--session TOKEN=API_TOKEN]... [--verification-uri URL] [--log-requests]\n");
    return 2;
}

// FNV-1a: a stable tag for the same bytes across runs.
std::string tag_of(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return fmt::format("\"{:016x}\"", h);
}

}  // namespace

int main(int argc, char** argv) {
    qv::test::FakeNetwork::Options options;
    options.auto_approve_after = std::chrono::seconds(3);
    std::optional<std::filesystem::path> prices_dir;
    std::vector<std::pair<std::string, std::string>> sessions;
    std::optional<std::string> verification_uri;
    bool log_requests = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(arg);
                return argv[++i];
            };
            if (arg == "--port") {
                options.port = static_cast<std::uint16_t>(std::stoul(value()));
            } else if (arg == "--auto-approve") {
                options.auto_approve_after = std::chrono::milliseconds(static_cast<long>(std::stod(value()) * 1000));
            } else if (arg == "--account") {
                options.account = value();
            } else if (arg == "--prices") {
                prices_dir = value();
            } else if (arg == "--log-requests") {
                log_requests = true;
            } else if (arg == "--verification-uri") {
                verification_uri = value();
            } else if (arg == "--session") {
                const std::string pair = value();
                const auto eq = pair.find('=');
                if (eq == std::string::npos) return usage();
                sessions.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
            } else {
                return usage();
            }
        }
    } catch (const std::exception&) {
        return usage();
    }

    // Wait for the stop signals synchronously; block them before the server starts its threads.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        qv::test::FakeNetwork fake(options);
        for (const auto& [session, api] : sessions) fake.add_session(session, api);
        qv::test::FakeNetwork::DeviceAnswer device;
        device.verification_uri = verification_uri.value_or("http://localhost:" + std::to_string(fake.port()) + "/device");
        fake.set_device_answer(device);
        std::size_t files = 0;
        if (prices_dir) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(*prices_dir)) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                const std::string body = bytes.str();
                fake.put_price_file(std::filesystem::relative(entry.path(), *prices_dir).generic_string(), body,
                                    tag_of(body));
                ++files;
            }
        }
        if (!prices_dir) fake.put_price_file("markets.json", R"({"format":1,"markets":[]})", tag_of("empty"));
        std::cout << "fake-network listening on " << fake.url() << "\n"
                  << "  site:   " << fake.url() << "\n"
                  << "  ingest: " << fake.url() << "\n"
                  << "  prices: " << fake.prices_url() << " (" << files << " file(s))\n"
                  << std::flush;
        if (log_requests) {
            std::size_t logged = 0;
            const timespec tick{0, 100'000'000};
            while (sigtimedwait(&stop_signals, nullptr, &tick) < 0) {
                const auto requests = fake.requests();
                for (; logged < requests.size(); ++logged)
                    std::cout << "request " << requests[logged].method << " " << requests[logged].path() << "\n";
                std::cout << std::flush;
            }
        } else {
            int signal_number = 0;
            sigwait(&stop_signals, &signal_number);
        }
        std::cout << "fake-network: " << fake.requests().size() << " request(s) served\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake-network: %s\n", e.what());
        return 1;
    }
    return 0;
}
