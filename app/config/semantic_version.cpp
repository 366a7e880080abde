/*
 * Parses and orders semantic versions. The parser cuts build metadata at the first '+', then the
 * pre-release at the first '-' of what remains, then reads exactly three dot-separated numbers.
 * For example, "1.2.3-rc.1+x" gives build ["x"], pre-release ["rc", "1"] and core 1, 2, 3. Each
 * piece's error is wrapped with the whole text. Ordering compares the core numbers, then the
 * pre-release identifiers through compare_identifiers; build metadata is never read.
 */
#include "config/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace qv::app {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on a literal added to a temporary string.
std::string words(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (const std::string_view piece : pieces) out += piece;
    return out;
}

// A numeric part: digits, no leading zero, fits in 64 bits.
std::expected<std::uint64_t, std::string> number(std::string_view s, std::string_view what) {
    // The digit check comes first, so "" and "1a" read as "not a number" before the leading-zero
    // rule refuses "01"; a lone "0" passes.
    if (s.empty() || !all_digits(s)) return std::unexpected(words({what, " is not a number"}));
    if (s.size() > 1 && s.front() == '0') return std::unexpected(words({what, " has a leading zero"}));
    std::uint64_t value = 0;
    // from_chars reports out of range past 2^64 − 1, so "18446744073709551616" is refused as too
    // large.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::unexpected(words({what, " is too large"}));
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of the pre-release are numbers.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view text, bool pre_release) {
    const std::string_view what = pre_release ? "the pre-release" : "the build metadata";
    std::vector<std::string> out;
    for (;;) {
        const auto dot = text.find('.');
        // With no dot, substr takes the rest; a trailing or doubled dot ("rc." or "a..b") yields
        // an empty part and is refused.
        const std::string_view part = text.substr(0, dot);
        if (part.empty()) return std::unexpected(words({what, " has an empty identifier"}));
        if (!std::all_of(part.begin(), part.end(), is_identifier_char))
            return std::unexpected(words({what, " has a character outside [0-9A-Za-z-]"}));
        // Only pre-release numbers obey the number rule: "rc.01" is refused, while build metadata
        // "+01" is kept.
        if (pre_release && all_digits(part)) {
            if (auto checked = number(part, "a pre-release number"); !checked) return std::unexpected(checked.error());
        }
        out.emplace_back(part);
        if (dot == std::string_view::npos) return out;
        text.remove_prefix(dot + 1);
    }
}

// Both numeric: by value (equal lengths after the no-leading-zero rule make a text compare exact).
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) {
        // Neither numeric identifier has a leading zero, so the shorter one is smaller: "9" vs
        // "10" compares sizes 1 < 2 and gives less.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier sorts before an alphanumeric one: "1" < "alpha".
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // When either side has no pre-release, compare the emptiness flags: a release (true) ranks
    // above a pre-release (false), so 1.0.0 > 1.0.0-rc; two releases are equal.
    if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    // Every shared identifier was equal, so the longer list wins: "alpha" < "alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    const auto fail = [&](std::string_view why) -> std::expected<SemanticVersion, std::string> {
        return std::unexpected(words({"\"", text, "\" is not a semantic version: ", why}));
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
    static constexpr std::string_view names[] = {"the major version", "the minor version", "the patch version"};
    std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail("it is not three numbers separated by dots");
        auto value = number(rest.substr(0, dot), names[i]);
        if (!value) return fail(value.error());
        *fields[i] = *value;
        // After the third number no dot is left, so rest becomes empty.
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return version;
}

}  // namespace qv::app
