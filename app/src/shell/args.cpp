// The shell's own rejection texts and the reading of a command's JSON arguments. Every command
// words a bad or missing argument the same way, so the page shows one kind of message.

#include <fmt/format.h>

#include "shell/app.h"

namespace qv::app {

std::string missing_command_text(std::string_view command) {
    return fmt::format("command {} not found", command);
}

std::string bad_argument_text(std::string_view command, std::string_view key, std::string_view expected) {
    return fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected);
}

std::string missing_state_text(std::string_view command, std::string_view state) {
    return fmt::format("state `{}` not managed for command `{}`", state, command);
}

namespace {

// The key's value when the arguments hold it; null for a missing key or arguments that are not an
// object, so both read as a bad argument.
const nlohmann::json* find_arg(const Invocation& invocation, std::string_view key) {
    if (!invocation.args.is_object()) return nullptr;
    const auto found = invocation.args.find(key);
    return found == invocation.args.end() ? nullptr : &*found;
}

}  // namespace

std::expected<std::string, std::string> string_arg(const Invocation& invocation, std::string_view key) {
    const nlohmann::json* value = find_arg(invocation, key);
    if (!value || !value->is_string()) return std::unexpected(bad_argument_text(invocation.command, key, "a string"));
    return value->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const Invocation& invocation, std::string_view key) {
    const nlohmann::json* value = find_arg(invocation, key);
    if (!value || !value->is_boolean()) return std::unexpected(bad_argument_text(invocation.command, key, "a boolean"));
    return value->get<bool>();
}

}  // namespace qv::app
