/*
 * Parses and orders semantic versions. parse_semver cuts the build metadata off at the first "+",
 * then the pre-release at the first "-" of what remains, and reads the rest as three numbers; the
 * metadata is only checked and then dropped, while pre-release identifiers are kept as text.
 * operator<=> compares the three numbers and then the pre-release identifiers.
 */
#include "updates/semver.h"

#include <algorithm>
#include <charconv>

namespace qv::app {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Always returns at least one part and keeps empty ones: "1..2" gives three parts with an empty
// middle, and "" gives one empty part, which the callers refuse.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

// A numeric identifier: digits, no leading zero, fits in 64 bits.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
    if (s.empty() || !all_digits(s)) return std::unexpected(std::string(what) + " is not a number");
    if (s.size() > 1 && s.front() == '0') return std::unexpected(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The digit check has already run, so from_chars fails here only when the value passes
    // 18446744073709551615.
    if (error != std::errc() || end != s.data() + s.size()) return std::unexpected(std::string(what) + " is too large");
    return value;
}

// Both numeric: by value (equal lengths after the no-leading-zero rule make a text compare exact).
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) {
        // Numeric identifiers as parse_semver admits them have no leading zero, so a longer one is
        // larger: "10" beats "9" by length alone.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks before an alphanumeric one: "1" comes before "alpha".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // When either side has no pre-release, comparing the two emptiness flags gives the result:
    // both empty are equal, and only a being empty gives greater, so 1.0.0 comes after
    // 1.0.0-alpha.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    // Every shared identifier was equal, so the shorter list comes first: 1.0.0-alpha before
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(plus + 1)))
            if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
                return std::unexpected("the build metadata is malformed");
        rest = rest.substr(0, plus);
    }
    SemVer version;
    // The dash is searched only after the build part is cut, because build metadata may hold
    // dashes: "1.0.0+build-5" has no pre-release, and "1.0.0-rc-1" has the one identifier "rc-1".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(dash + 1))) {
            if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
                return std::unexpected("the pre-release is malformed");
            // A digits-only identifier goes through parse_number to refuse leading zeros and
            // overflow, but is stored as its text.
            if (all_digits(id)) {
                auto number = parse_number(id, "a pre-release number");
                if (!number) return std::unexpected(number.error());
            }
            version.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const auto parts = split_dots(rest);
    if (parts.size() != 3) return std::unexpected("it is not three numbers separated by dots");
    static constexpr std::string_view names[] = {"the major version", "the minor version", "the patch version"};
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = parse_number(parts[i], names[i]);
        if (!number) return std::unexpected(number.error());
        *fields[i] = *number;
    }
    return version;
}

}  // namespace qv::app
