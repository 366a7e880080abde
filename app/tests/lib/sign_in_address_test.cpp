#include <gtest/gtest.h>

#include <array>

#include "lib/sign_in_address.h"

namespace qv::app {
namespace {

TEST(SignInAddress, OnlyHttpsOrLocalHttpIsOpened) {
    struct Case {
        std::string_view address;
        bool allowed;
    };
    const std::array<Case, 28> cases{{
        {"https://site.example/device", true},
        {"https://site.example", true},
        {"https://site.example:8443/device?code=AB", true},
        {"https://127.0.0.1/device", true},
        {"https://[::1]:8443/device", true},
        {"https://x", true},
        {"http://localhost", true},
        {"http://localhost/", true},
        {"http://localhost:3000/device", true},
        {"http://localhost:65535", true},
        {"http://localhost?code=AB", true},
        {"http://localhost#top", true},
        // The faults of a leading-bytes test: these begin with "http://localhost" but go elsewhere.
        {"http://localhost.attacker.example/", false},
        {"http://localhost@attacker.example/", false},
        {"http://localhostattacker.example/", false},
        {"http://user@localhost/", false},
        // Plain http anywhere but localhost, and the loopback address written as a number.
        {"http://site.example/device", false},
        {"http://127.0.0.1:8787/device", false},
        // Schemes are case-sensitive, the host too.
        {"HTTPS://site.example/", false},
        {"Https://site.example/", false},
        {"HTTP://localhost/", false},
        {"http://LOCALHOST/", false},
        // No host, a bad port, other schemes, no address at all.
        {"https://", false},
        {"https:///device", false},
        {"http://localhost:/", false},
        {"http://localhost:99999/", false},
        {"javascript:alert(1)", false},
        {"https://site.example/a b", false},
    }};
    for (const auto& c : cases) EXPECT_EQ(is_allowed_sign_in_address(c.address), c.allowed) << c.address;
    EXPECT_FALSE(is_allowed_sign_in_address(""));
    EXPECT_FALSE(is_allowed_sign_in_address("file:///etc/passwd"));
    EXPECT_FALSE(is_allowed_sign_in_address("https://site.example/\n"));
}

}  // namespace
}  // namespace qv::app
