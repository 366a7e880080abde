#pragma once

#include <string_view>

namespace qv::app {

// Whether the site's approval address may be opened in the browser: "https://" with a host, or
// "http://" with the host exactly "localhost" (a local site during development), with any port
// and path. The address is parsed, not compared by its leading bytes, so
// "http://localhost.attacker.example/" and "http://localhost@attacker.example/" are refused; the
// schemes are compared case-sensitively.
bool is_allowed_sign_in_address(std::string_view address);

}  // namespace qv::app
