#pragma once
// The one reading of an absolute URL for everything the core sends to or through: request
// addresses, proxy settings and the sign-in endpoints.

#include <expected>
#include <string>
#include <string_view>

namespace qv::core {

// The scheme, in lower case, of an absolute URL that names a host; or why the text is not one
// (curl's own wording). curl's parser without scheme guessing, so "example.com/x" is refused
// rather than read as http. Any scheme parses ("socks5h://proxy:1080" is a proxy address); a
// host is always required, since every address the core uses names a machine to reach:
// "file:///x" and "http://" are refused.
std::expected<std::string, std::string> absolute_url_scheme(const std::string& url);

// The schemes that requests may use.
constexpr bool is_request_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace qv::core
