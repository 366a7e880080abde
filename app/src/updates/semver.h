#pragma once
// Semantic versions (semver 2.0.0) as release manifests carry them. Hand-written: the grammar is
// small and the refusal texts are shown to the user.
//
//   version     := core [ "-" pre-release ] [ "+" build ]
//   core        := number "." number "." number
//   number      := "0" | [1-9][0-9]*              (fits in 64 bits)
//   pre-release := identifier *( "." identifier )
//   identifier  := number | [0-9A-Za-z-]* with at least one non-digit
//   build       := [0-9A-Za-z-]+ *( "." [0-9A-Za-z-]+ )
//
// Order: the three numbers; then a version with a pre-release comes before the same version
// without one; pre-release identifiers compare left to right, numeric ones by value and before
// alphanumeric ones, alphanumeric ones by ASCII; a shorter list that is a prefix of a longer one
// comes first. Build metadata plays no part.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // empty: a release version

    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// The version, or why the text is not one.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace qv::app
