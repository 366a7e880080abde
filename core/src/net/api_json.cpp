#include "json/library_error.h"
#include "net/api_json.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qv::core {

namespace {

struct Member;

// A parsed JSON value that keeps object members in order, repeated keys included.
struct Node {
    enum class Type { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string text;
    std::vector<Node> items;
    std::vector<Member> members;  // a vector of an incomplete type is fine, a pair of one is not
};

struct Member {
    std::string key;
    Node value;
};

// Deeper documents are refused: the tree is freed recursively, and no site body nests this far.
constexpr std::size_t max_depth = 128;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<Node> root;
    std::string error;

    bool null() override { return add(Node{}); }
    bool boolean(bool value) override {
        Node n;
        n.type = Node::Type::Boolean;
        n.boolean = value;
        return add(std::move(n));
    }
    bool number_integer(number_integer_t value) override {
        Node n;
        n.type = Node::Type::Integer;
        n.integer = value;
        return add(std::move(n));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Node n;
        n.type = Node::Type::Unsigned;
        n.unsigned_integer = value;
        return add(std::move(n));
    }
    bool number_float(number_float_t value, const string_t&) override {
        Node n;
        n.type = Node::Type::Float;
        n.floating = value;
        return add(std::move(n));
    }
    bool string(string_t& value) override {
        Node n;
        n.type = Node::Type::String;
        n.text = std::move(value);
        return add(std::move(n));
    }
    bool binary(binary_t&) override { return add(Node{}); }
    bool start_object(std::size_t) override { return open(Node::Type::Object); }
    bool key(string_t& value) override {
        stack_.back()->members.push_back(Member{std::move(value), Node{}});
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Node::Type::Array); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = without_quoted_input(e.what());
        return false;
    }

private:
    // Pointers stay valid: a parent's vector grows only after the open child was closed.
    std::vector<Node*> stack_;

    Node* place(Node n) {
        if (stack_.empty()) {
            root = std::move(n);
            return &*root;
        }
        Node& parent = *stack_.back();
        if (parent.type == Node::Type::Array) {
            parent.items.push_back(std::move(n));
            return &parent.items.back();
        }
        parent.members.back().value = std::move(n);
        return &parent.members.back().value;
    }
    bool add(Node n) {
        place(std::move(n));
        return true;
    }
    bool open(Node::Type type) {
        if (stack_.size() >= max_depth) {
            error = "recursion limit exceeded";
            return false;
        }
        Node n;
        n.type = type;
        stack_.push_back(place(std::move(n)));
        return true;
    }
};

std::expected<Node, std::string> parse(std::string_view body) {
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(body.begin(), body.end(), &builder);
    } catch (const std::exception& e) {
        return std::unexpected(without_quoted_input(e.what()));
    }
    if (!ok || !builder.root) return std::unexpected(builder.error.empty() ? "unreadable JSON" : builder.error);
    return std::move(*builder.root);
}

std::string describe(const Node& n) {
    switch (n.type) {
        case Node::Type::Null: return "null";
        case Node::Type::Boolean: return fmt::format("boolean `{}`", n.boolean);
        case Node::Type::Integer: return fmt::format("integer `{}`", n.integer);
        case Node::Type::Unsigned: return fmt::format("integer `{}`", n.unsigned_integer);
        case Node::Type::Float: return fmt::format("floating point `{}`", n.floating);
        // Never the text itself: it may be a token.
        case Node::Type::String: return "string";
        case Node::Type::Array: return "sequence";
        case Node::Type::Object: return "map";
    }
    return "value";
}

std::unexpected<std::string> wrong_type(const Node& n, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

std::expected<std::string, std::string> read_string(const Node& n) {
    if (n.type != Node::Type::String) return wrong_type(n, "a string");
    return n.text;
}

// A record of one field, in either of its two forms.
template <typename ReadField>
auto read_one_field_record(const Node& n, std::string_view record, std::string_view field, ReadField read_field)
    -> decltype(read_field(n)) {
    const std::string expected = fmt::format("struct {}", record);
    if (n.type == Node::Type::Array) {
        if (n.items.size() != 1)
            return std::unexpected(
                fmt::format("invalid length {}, expected struct {} with 1 element", n.items.size(), record));
        return read_field(n.items.front());
    }
    if (n.type != Node::Type::Object) return wrong_type(n, expected);
    std::optional<decltype(read_field(n))> value;
    for (const auto& [key, member] : n.members) {
        if (key != field) continue;
        if (value) return std::unexpected(fmt::format("duplicate field `{}`", field));
        value = read_field(member);
        if (!*value) return *value;
    }
    if (!value) return std::unexpected(fmt::format("missing field `{}`", field));
    return *value;
}

std::expected<std::string, std::string> read_user(const Node& n) {
    return read_one_field_record(n, "User", "name", read_string);
}

}  // namespace

std::expected<std::string, std::string> read_token_body(std::string_view body) {
    auto root = parse(body);
    if (!root) return std::unexpected(root.error());
    return read_one_field_record(*root, "Token", "token", read_string);
}

std::expected<std::optional<std::string>, std::string> read_session_body(std::string_view body) {
    auto root = parse(body);
    if (!root) return std::unexpected(root.error());
    if (root->type == Node::Type::Null) return std::optional<std::string>();
    auto name = read_one_field_record(*root, "Session", "user", read_user);
    if (!name) return std::unexpected(name.error());
    return std::optional<std::string>(std::move(*name));
}

}  // namespace qv::core
