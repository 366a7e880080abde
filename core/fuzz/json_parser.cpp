// Holds the JSON event parser against nlohmann's: both must accept the same texts, and for an
// accepted text the parser's events must build the same tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/parser.h"
#include "support/json_tree_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::test::TreeBuilder builder;
    const auto result = qv::core::json::parse(text, builder);
    // nlohmann takes a NUL byte as the end of the input (for C strings); JSON has no such rule.
    if (text.find('\0') != std::string_view::npos) return 0;
    const bool accepted = nlohmann::json::accept(text);
    if (result.ok != accepted) std::abort();
    // NaN never comes out of either parser, so tree equality is exact.
    if (accepted && builder.root != nlohmann::json::parse(text)) std::abort();
    return 0;
}
