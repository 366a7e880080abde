#pragma once
// A Secret Service stand-in on the session bus that refuses every session algorithm but "plain",
// the way an old or stripped-down provider does. It answers only OpenSession, on its own
// connection and thread, under a bus name of the test's choosing.

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

class PlainOnlySecretService {
public:
    explicit PlainOnlySecretService(std::string bus_name);
    ~PlainOnlySecretService();
    PlainOnlySecretService(const PlainOnlySecretService&) = delete;
    PlainOnlySecretService& operator=(const PlainOnlySecretService&) = delete;

    // The algorithms that clients asked OpenSession for, in order.
    std::vector<std::string> requested_algorithms() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::test
