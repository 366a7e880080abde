#include "lib/sign_in_address.h"

#include <algorithm>

// The part of RFC 3986 checked here:
//   address   = scheme "://" authority [ path-abempty ] [ "?" query ] [ "#" fragment ]
//   authority = [ userinfo "@" ] host [ ":" port ]
//   port      = 1*5DIGIT (at most 65535)
// The authority ends at the first "/", "?" or "#". No space or control character may appear
// anywhere: such a text is no address at all.

namespace qv::app {

namespace {

bool has_forbidden_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool is_port(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

struct Authority {
    bool has_userinfo = false;
    std::string_view host;
    bool port_ok = true;
};

Authority split_authority(std::string_view authority) {
    Authority out;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        out.has_userinfo = true;
        authority.remove_prefix(at + 1);
    }
    // An IPv6 literal carries colons inside its brackets; the port follows the closing one.
    std::size_t host_end = 0;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            out.port_ok = false;
            return out;
        }
        host_end = close + 1;
    } else {
        host_end = std::min(authority.find(':'), authority.size());
    }
    out.host = authority.substr(0, host_end);
    const std::string_view rest = authority.substr(host_end);
    if (!rest.empty()) out.port_ok = rest.front() == ':' && is_port(rest.substr(1));
    return out;
}

}  // namespace

bool is_allowed_sign_in_address(std::string_view address) {
    if (has_forbidden_character(address)) return false;
    constexpr std::string_view https = "https://";
    constexpr std::string_view http = "http://";
    const bool secure = address.starts_with(https);
    if (!secure && !address.starts_with(http)) return false;
    const std::string_view after_scheme = address.substr(secure ? https.size() : http.size());
    const Authority authority = split_authority(after_scheme.substr(0, after_scheme.find_first_of("/?#")));
    if (!authority.port_ok || authority.host.empty()) return false;
    if (secure) return true;
    return !authority.has_userinfo && authority.host == "localhost";
}

}  // namespace qv::app
