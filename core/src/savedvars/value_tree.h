#pragma once
// The plain form a saved-variables value is converted into before anything reads it, so that
// nothing after the sandbox touches the interpreter.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::core {

struct ValueTreeEntry;

struct ValueTree {
    using Null = std::monostate;
    using List = std::vector<ValueTree>;
    // Keys unique and in ascending byte order.
    using Map = std::vector<ValueTreeEntry>;
    // std::int64_t is an integer, double a fraction (always finite).
    using Storage = std::variant<Null, bool, std::int64_t, double, std::string, List, Map>;

    Storage data;

    ValueTree() = default;
    template <typename T>
        requires std::is_constructible_v<Storage, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ValueTree>)
    ValueTree(T&& value) : data(std::forward<T>(value)) {}  // NOLINT: implicit on purpose, for literals in tests

    template <typename T>
    const T* get() const { return std::get_if<T>(&data); }
    template <typename T>
    T* get() { return std::get_if<T>(&data); }

    // The entry's value when this is a map holding the key, else null.
    const ValueTree* find(std::string_view key) const;
    ValueTree* find(std::string_view key);

    friend bool operator==(const ValueTree&, const ValueTree&);
};

struct ValueTreeEntry {
    std::string key;
    ValueTree value;

    friend bool operator==(const ValueTreeEntry&, const ValueTreeEntry&) = default;
};

// Decimal, "-" when negative.
std::string number_text(std::int64_t value);
// The shortest text that reads back as the same double, whatever the locale.
std::string number_text(double value);

}  // namespace qv::core
