/*
 * Describes the site's Token and Session bodies as json::RecordType shapes, each built once on
 * first use, and reads bodies into them with json::read. Session is wrapped in an OptionalType, so
 * a body that is the literal null reads as an empty optional. message_of turns reader errors into
 * text and marks syntax errors with "parse error: ".
 */
#include "net/api_json.h"

#include <utility>

#include "json/reader.h"

namespace qv::core {
namespace {

struct TokenBody {
    std::string token;
};

struct UserBody {
    std::string name;
};

struct SessionBody {
    UserBody user;
};

// A function-local static, so it is built on first call and then shared by every later read.
const json::RecordType<TokenBody>& token_body_type() {
    static const json::RecordType<TokenBody> type(
        "struct Token", json::ArrayForm::exact, {json::field<&TokenBody::token>("token", json::string_type(), true)});
    return type;
}

const json::RecordType<UserBody>& user_body_type() {
    static const json::RecordType<UserBody> type(
        "struct User", json::ArrayForm::exact, {json::field<&UserBody::name>("name", json::string_type(), true)});
    return type;
}

const json::OptionalType<SessionBody>& session_body_type() {
    static const json::RecordType<SessionBody> session(
        "struct Session", json::ArrayForm::exact, {json::field<&SessionBody::user>("user", user_body_type(), true)});
    // The optional wrapper lets a null body stand for no session instead of failing the record
    // rules.
    static const json::OptionalType<SessionBody> type(session);
    return type;
}

// Syntax errors get a "parse error: " prefix; record errors such as a missing or repeated key pass
// through unchanged.
std::string message_of(const json::ReadError& error) {
    return error.syntax ? "parse error: " + error.text() : error.text();
}

}  // namespace

std::expected<std::string, std::string> read_token_body(std::string_view body) {
    TokenBody read;
    if (auto done = json::read(body, token_body_type(), read); !done) return std::unexpected(message_of(done.error()));
    return std::move(read.token);
}

std::expected<std::optional<std::string>, std::string> read_session_body(std::string_view body) {
    std::optional<SessionBody> read;
    if (auto done = json::read(body, session_body_type(), read); !done)
        return std::unexpected(message_of(done.error()));
    // A null body gives none. Otherwise the user's name is moved out.
    if (!read) return std::optional<std::string>();
    return std::optional<std::string>(std::move(read->user.name));
}

}  // namespace qv::core
