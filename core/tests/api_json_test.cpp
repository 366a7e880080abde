/*
 * Checks the two response-body readers against tables of JSON inputs, where each case gives either
 * the value the reader must return or a fragment that its error text must contain. A token body is
 * read as a string from an object or a one-element array. Unknown and nested fields are ignored,
 * while duplicates, wrong types, trailing data, syntax errors and bad bytes are rejected. The
 * token bodies are also checked for error messages that never echo the string contents. A session
 * body of null means no user; otherwise it must hold a user with a name.
 */
#include "net/api_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using qv::core::read_session_body;
using qv::core::read_token_body;

// Either the value read or a piece of the error message.
struct Case {
    std::string body;
    // When set, the reader must succeed with exactly this string, and error is not read.
    std::optional<std::string> value;
    // Only needs to appear somewhere in the reader's message, so the message may carry more
    // context.
    std::string error;
};

TEST(ApiJson, TokenBodies) {
    const std::vector<Case> cases = {
        {R"({"token":"abc"})", "abc", ""},
        {" \n\t{\"token\":\"abc\"}\r\n ", "abc", ""},
        {R"({"token":"abc","expires":12,"nested":{"token":5,"x":[1,{"y":null}]}})", "abc", ""},
        {R"({"other":{"token":1},"token":"late"})", "late", ""},
        {R"(["abc"])", "abc", ""},
        {R"({"token":"\u00e9\n"})", "\xC3\xA9\n", ""},
        {R"({"token":5})", std::nullopt, "invalid type: integer, expected a string"},
        {R"({"token":null})", std::nullopt, "expected a string"},
        {R"({})", std::nullopt, "missing field `token`"},
        {R"({"Token":"abc"})", std::nullopt, "missing field `token`"},
        {R"({"token":"a","token":"b"})", std::nullopt, "duplicate field `token`"},
        {R"({"token":"a","x":1,"token":"a"})", std::nullopt, "duplicate field `token`"},
        {R"([])", std::nullopt, "invalid length 0, expected struct Token with 1 element"},
        {R"(["a","b"])", std::nullopt, "invalid length 2"},
        {R"([5])", std::nullopt, "expected a string"},
        {R"("abc")", std::nullopt, "invalid type: string, expected struct Token"},
        // A syntax error names its place, never the bytes around it (they may be a token).
        {"{\"token\": \"SECRET\x01\"}", std::nullopt, "parse error: control character"},
        {R"(null)", std::nullopt, "expected struct Token"},
        {R"({"token":"abc"} x)", std::nullopt, "parse error"},
        {R"({"token":"abc"}{})", std::nullopt, "parse error"},
        {R"({"token":"abc")", std::nullopt, "parse error"},
        {"", std::nullopt, "parse error"},
        // Nothing is built while reading, so depth costs nothing; the shape is what is wrong.
        {std::string(200, '[') + std::string(200, ']'), std::nullopt, "invalid type: sequence, expected a string"},
        {std::string(100'000, '[') + std::string(100'000, ']'), std::nullopt, "expected a string"},
        {"{\"token\":\"\xFF\"}", std::nullopt, "parse error"},
    };
    for (const auto& c : cases) {
        auto got = read_token_body(c.body);
        if (c.value) {
            // The streamed message is evaluated only when the assertion fails, so error() is read
            // only when there is no value.
            ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
            EXPECT_EQ(*got, *c.value) << c.body;
        } else {
            ASSERT_FALSE(got.has_value()) << c.body;
            // A substring match keeps the table valid if the reader adds wording around the core
            // message.
            EXPECT_NE(got.error().find(c.error), std::string::npos) << c.body << ": " << got.error();
            // Every failing token body must keep string contents out of the message; "SECRET" and
            // "abc" are the marker strings placed in the failing bodies.
            EXPECT_EQ(got.error().find("SECRET"), std::string::npos) << got.error();
            EXPECT_EQ(got.error().find("abc"), std::string::npos) << got.error();
        }
    }
}

TEST(ApiJson, SessionBodies) {
    struct SessionCase {
        std::string body;
        // Tells success from failure, because a successful read may still yield no name.
        bool ok;
        std::optional<std::string> name;  // when ok
        std::string error;
    };
    // The table shows that a session may also be a one-element array whose user is itself an
    // object or a one-element array, and that a null user is an error, unlike a null body.
    const std::vector<SessionCase> cases = {
        {"null", true, std::nullopt, ""},
        {" null ", true, std::nullopt, ""},
        {R"({"user":{"name":"Ana"}})", true, "Ana", ""},
        {R"({"session":{"id":1},"user":{"id":"u","name":"Ana","email":null}})", true, "Ana", ""},
        {R"([["Ana"]])", true, "Ana", ""},
        {R"([{"name":"Ana"}])", true, "Ana", ""},
        {R"({"user":null})", false, std::nullopt, "invalid type: null, expected struct User"},
        {R"({"user":"Ana"})", false, std::nullopt, "expected struct User"},
        {R"({"user":{}})", false, std::nullopt, "missing field `name`"},
        {R"({"user":{"name":1}})", false, std::nullopt, "expected a string"},
        {R"({"user":{"name":"a","name":"b"}})", false, std::nullopt, "duplicate field `name`"},
        {R"({"user":{"name":"a"},"user":{"name":"a"}})", false, std::nullopt, "duplicate field `user`"},
        {R"({})", false, std::nullopt, "missing field `user`"},
        {R"([])", false, std::nullopt, "invalid length 0, expected struct Session with 1 element"},
        {R"(true)", false, std::nullopt, "expected struct Session"},
        {R"(null null)", false, std::nullopt, "parse error"},
    };
    for (const auto& c : cases) {
        auto got = read_session_body(c.body);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
            // Compares optionals, so a null body must give an empty optional rather than an empty
            // string.
            EXPECT_EQ(*got, c.name) << c.body;
        } else {
            ASSERT_FALSE(got.has_value()) << c.body;
            EXPECT_NE(got.error().find(c.error), std::string::npos) << c.body << ": " << got.error();
        }
    }
}

}  // namespace
