#pragma once
// Turns the events of our JSON parser into an nlohmann tree, so the two parsers' readings of the
// same bytes can be compared (by the tests and by the differential fuzz target).

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::test {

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

}  // namespace qv::test
