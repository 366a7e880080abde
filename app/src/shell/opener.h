#pragma once
// Opens an address in the user's default browser (main thread).

#include <expected>
#include <string>

namespace qv::app::shell {

std::expected<void, std::string> open_in_browser(const std::string& url);

}  // namespace qv::app::shell
