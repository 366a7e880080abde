/*
 * Looks up keys in a map by binary search, which relies on the Map rule that keys are unique and
 * in ascending byte order, and writes numbers as text with std::to_chars, so no locale is
 * involved.
 */
#include "savedvars/value_tree.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace qv::core {

namespace {

// Serves both find overloads: the return type follows the constness of Map, so a const map gives a
// pointer to a const ValueTree.
template <typename Map>
auto find_in(Map& map, std::string_view key) -> decltype(&map.front().value) {
    const auto it = std::lower_bound(map.begin(), map.end(), key,
                                     [](const ValueTreeEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound gives the first key not less than the one sought, so an exact match must still
    // be checked.
    if (it == map.end() || it->key != key) return nullptr;
    return &it->value;
}

}  // namespace

const ValueTree* ValueTree::find(std::string_view key) const {
    const Map* map = get<Map>();
    return map ? find_in(*map, key) : nullptr;
}

ValueTree* ValueTree::find(std::string_view key) {
    Map* map = get<Map>();
    return map ? find_in(*map, key) : nullptr;
}

bool operator==(const ValueTree& a, const ValueTree& b) { return a.data == b.data; }

std::string number_text(std::int64_t value) {
    // 24 chars hold the longest int64, which is 20 characters with its minus sign.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

std::string number_text(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return {buffer.data(), result.ptr};
}

}  // namespace qv::core
