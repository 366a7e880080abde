#include "net/absolute_url.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace {

// Request addresses, proxy settings and the sign-in endpoints all go through this one reading.
TEST(AbsoluteUrl, SchemeOfWhatNamesAHost) {
    struct Case {
        std::string url;
        std::optional<std::string> scheme;  // none: not an absolute URL
    };
    const std::array<Case, 14> cases{{
        {"https://site.example.test/api/auth/device/code", "https"},
        {"http://127.0.0.1:8080/api/auth/device/code", "http"},
        {"HTTPS://Site.Example.Test/x", "https"},                 // the scheme comes back in lower case
        {"socks5h://proxy.test:1080", "socks5h"},                 // a proxy's scheme curl has no handler for
        {"nosuchscheme://site.example.test/api/auth", "nosuchscheme"},  // parsed; the callers refuse it
        {"http://[::1]:8080/", "http"},
        {"/api/auth/device/code", std::nullopt},                  // a base of "/" leaves only the path
        {"", std::nullopt},
        {"site.example.test/api/auth/device/code", std::nullopt},  // no scheme is guessed
        {"127.0.0.1:3128", std::nullopt},
        {"http://exa mple.test/api", std::nullopt},
        {"http://", std::nullopt},                                // a host is required...
        {"file:///etc/passwd", std::nullopt},                     // ...whatever the scheme
        {"https://site.test\n/x", std::nullopt},
    }};
    for (const auto& c : cases) {
        const auto scheme = qv::core::absolute_url_scheme(c.url);
        if (c.scheme) {
            ASSERT_TRUE(scheme.has_value()) << c.url << ": " << scheme.error();
            EXPECT_EQ(*scheme, *c.scheme) << c.url;
        } else {
            EXPECT_FALSE(scheme.has_value()) << c.url << " read as " << *scheme;
            if (!scheme) {
                EXPECT_FALSE(scheme.error().empty()) << c.url;
            }
        }
    }
}

}  // namespace
