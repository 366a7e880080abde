#include <charconv>

#include "config/config.h"

namespace qv::app::config {
namespace {

bool is_alphanumeric_or_hyphen(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

std::expected<std::uint64_t, std::string> number(std::string_view part, std::string_view what) {
    if (!all_digits(part)) return std::unexpected(std::string(what) + " is not a number");
    if (part.size() > 1 && part[0] == '0') return std::unexpected(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return std::unexpected(std::string(what) + " is too large");
    return value;
}

// Dot-separated identifiers; numeric ones of the pre-release may not have leading zeros.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string> out;
    const std::string_view what = pre_release ? "pre-release" : "build metadata";
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
        for (const char c : part)
            if (!is_alphanumeric_or_hyphen(c))
                return std::unexpected(std::string(what) + " has a character outside [0-9A-Za-z-]");
        if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0')
            return std::unexpected(std::string(what) + " has a number with a leading zero");
        out.emplace_back(part);
        if (dot == std::string_view::npos) return out;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    const auto fail = [&](const std::string& why) -> std::expected<SemanticVersion, std::string> {
        return std::unexpected("\"" + std::string(text) + "\" is not a semantic version: " + why);
    };
    SemanticVersion version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(rest.substr(plus + 1), false);
        if (!build) return fail(build.error());
        version.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    if (const auto hyphen = rest.find('-'); hyphen != std::string_view::npos) {
        auto pre = identifiers(rest.substr(hyphen + 1), true);
        if (!pre) return fail(pre.error());
        version.pre_release = std::move(*pre);
        rest = rest.substr(0, hyphen);
    }
    std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    const std::string_view names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail("it needs exactly three numbers");
        auto value = number(rest.substr(0, dot), names[i]);
        if (!value) return fail(value.error());
        *fields[i] = *value;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return version;
}

}  // namespace qv::app::config
