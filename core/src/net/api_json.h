#pragma once
// Reading the site API's JSON bodies (Token, Session, User) by the strict record rules: unknown
// keys are skipped at every level, a key given twice or a missing key is an error, a record may
// also come as an array of its values in order. nlohmann's tree parser keeps the last of two equal
// keys without a word, so the bodies are read through its SAX interface into a tree that keeps
// every member.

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
