#pragma once
// Reading the site API's JSON bodies (Token, Session, User) by the strict record rules of
// json/reader.h: unknown keys are skipped at every level without being built, a key given twice
// or a missing key is an error, a record may also come as an array of its values in order. A
// body that is no JSON at all fails with "parse error: {where}"; no text ever holds the body's
// bytes, which may be a credential.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::core {

// The `token` of a Token body, or the reader's message.
std::expected<std::string, std::string> read_token_body(std::string_view body);

// The `name` of the `user` of a Session body; none for the literal null.
std::expected<std::optional<std::string>, std::string> read_session_body(std::string_view body);

}  // namespace qv::core
