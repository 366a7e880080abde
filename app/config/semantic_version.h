#pragma once
// Semantic versions (semver 2.0.0): the program's own version, a build setting, and the versions
// release manifests carry. Hand-written: the grammar is small and the refusal texts are shown to
// the user.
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

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // empty: a release version
    std::vector<std::string> build;        // kept as written, never compared

    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
    // Equal in precedence: "1.0.0+a" == "1.0.0+b".
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

// The version, or `"<text>" is not a semantic version: <why>`.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace qv::app
