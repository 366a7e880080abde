// Holds the JSON event parser against nlohmann's: both must accept the same texts, and for an
// accepted text the parser's events must build the same tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/parser.h"

namespace {

class TreeBuilder {
public:
    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(std::int64_t v) { return add(v); }
    bool number_unsigned(std::uint64_t v) { return add(v); }
    bool number_float(double v) { return add(v); }
    bool string(std::string& v) { return add(v); }
    bool start_object() { return open(nlohmann::json::object()); }
    bool start_array() { return open(nlohmann::json::array()); }
    bool key(std::string& k) {
        key_ = k;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    nlohmann::json root;

private:
    bool add(nlohmann::json v) {
        if (open_.empty()) {
            root = std::move(v);
        } else if (open_.back()->is_array()) {
            open_.back()->push_back(std::move(v));
        } else {
            (*open_.back())[key_] = std::move(v);
        }
        return true;
    }
    bool open(nlohmann::json v) {
        add(std::move(v));
        nlohmann::json* opened = &root;
        if (!open_.empty()) {
            auto& parent = *open_.back();
            opened = parent.is_array() ? &parent.back() : &parent[key_];
        }
        open_.push_back(opened);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<nlohmann::json*> open_;
    std::string key_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TreeBuilder builder;
    const auto result = qv::core::json::parse(text, builder);
    // nlohmann takes a NUL byte as the end of the input (for C strings); JSON has no such rule.
    if (text.find('\0') != std::string_view::npos) return 0;
    const bool accepted = nlohmann::json::accept(text);
    if (result.ok != accepted) std::abort();
    // NaN never comes out of either parser, so tree equality is exact.
    if (accepted && builder.root != nlohmann::json::parse(text)) std::abort();
    return 0;
}
