#pragma once
// nlohmann's messages end with the text around a syntax error ("last read: '...'"), which can be
// a token from the site. Only the kind and position of the error may reach a log or the user.

#include <string>
#include <string_view>

namespace qv::core {

inline std::string without_quoted_input(std::string_view message) {
    const auto cut = message.find("; last read");
    return std::string(message.substr(0, cut));
}

}  // namespace qv::core
