/*
 * Reads JSON straight into C++ objects: read() runs the parser with a Handler that turns each
 * event into a call on the Type describing the slot the value goes to. A container accepted by its
 * type pushes a Frame onto the Reader's stack; key and element calls choose the frame's next slot,
 * and the matching end pops it so the type can check lengths or required fields. A slot with no
 * type has its value skipped, nested brackets counted in skip_depth_. The first recorded message
 * becomes the error, placed by line and column.
 */
#include "json/reader.h"

#include <limits>

#include <fmt/format.h>

#include "json/parser.h"

namespace qv::core::json {
namespace {

std::string_view found_name(Found found) {
    switch (found) {
        case Found::null: return "null";
        case Found::boolean: return "boolean";
        case Found::integer: return "integer";
        case Found::floating: return "floating point";
        case Found::string: return "string";
        case Found::map: return "map";
        case Found::sequence: return "sequence";
    }
    return "value";
}

class BoolType final : public TypeOf<bool> {
public:
    std::string_view expected() const override { return "a boolean"; }
    bool boolean(Reader&, void* target, bool value) const override {
        *static_cast<bool*>(target) = value;
        return true;
    }
};

class StringType final : public TypeOf<std::string> {
public:
    std::string_view expected() const override { return "a string"; }
    bool string(Reader&, void* target, std::string& value) const override {
        *static_cast<std::string*>(target) = std::move(value);
        return true;
    }
};

class I64Type final : public TypeOf<std::int64_t> {
public:
    std::string_view expected() const override { return "i64"; }
    bool integer(Reader&, void* target, std::int64_t value) const override {
        *static_cast<std::int64_t*>(target) = value;
        return true;
    }
    // From this parser every non-negative integer arrives here, so values above
    // 9223372036854775807 are the out-of-range case.
    bool unsigned_integer(Reader& r, void* target, std::uint64_t value) const override {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return r.out_of_range(*this);
        *static_cast<std::int64_t*>(target) = static_cast<std::int64_t>(value);
        return true;
    }
};

class U64Type final : public TypeOf<std::uint64_t> {
public:
    std::string_view expected() const override { return "u64"; }
    // The parser sends only negative integers through integer(), so every call here reports out of
    // range.
    bool integer(Reader& r, void* target, std::int64_t value) const override {
        if (value < 0) return r.out_of_range(*this);
        *static_cast<std::uint64_t*>(target) = static_cast<std::uint64_t>(value);
        return true;
    }
    bool unsigned_integer(Reader&, void* target, std::uint64_t value) const override {
        *static_cast<std::uint64_t*>(target) = value;
        return true;
    }
};

class U32Type final : public TypeOf<std::uint32_t> {
public:
    std::string_view expected() const override { return "u32"; }
    // Negatives fail here; the rest share the unsigned check, so 4294967296 is out of range.
    bool integer(Reader& r, void* target, std::int64_t value) const override {
        if (value < 0) return r.out_of_range(*this);
        return unsigned_integer(r, target, static_cast<std::uint64_t>(value));
    }
    bool unsigned_integer(Reader& r, void* target, std::uint64_t value) const override {
        if (value > std::numeric_limits<std::uint32_t>::max()) return r.out_of_range(*this);
        *static_cast<std::uint32_t*>(target) = static_cast<std::uint32_t>(value);
        return true;
    }
};

class F64Type final : public TypeOf<double> {
public:
    std::string_view expected() const override { return "f64"; }
    // Integers are accepted and converted; those above 2^53 in magnitude may be rounded.
    bool integer(Reader&, void* target, std::int64_t value) const override {
        *static_cast<double*>(target) = static_cast<double>(value);
        return true;
    }
    bool unsigned_integer(Reader&, void* target, std::uint64_t value) const override {
        *static_cast<double*>(target) = static_cast<double>(value);
        return true;
    }
    bool floating(Reader&, void* target, double value) const override {
        *static_cast<double*>(target) = value;
        return true;
    }
};

// The value of an enum's one-member object form.
class UnitType final : public Type {
public:
    std::string_view expected() const override { return "unit variant"; }
    // Only null is accepted; any other value meets Type's default and reports expected unit
    // variant.
    bool null(Reader&, void*) const override { return true; }
};

const UnitType unit_type;

class Handler final : public Reader {
public:
    Handler(const Type& type, void* target) : root_{&type, target} {}

    // Parser events.
    bool null() { return scalar([&](const Slot& s) { return s.type->null(*this, s.target); }); }
    // Every scalar event goes through scalar(), which skips it, fails, or delivers it to the
    // slot's type.
    bool boolean(bool v) { return scalar([&](const Slot& s) { return s.type->boolean(*this, s.target, v); }); }
    bool number_integer(std::int64_t v) {
        return scalar([&](const Slot& s) { return s.type->integer(*this, s.target, v); });
    }
    bool number_unsigned(std::uint64_t v) {
        return scalar([&](const Slot& s) { return s.type->unsigned_integer(*this, s.target, v); });
    }
    bool number_float(double v) {
        return scalar([&](const Slot& s) { return s.type->floating(*this, s.target, v); });
    }
    bool string(std::string& v) { return scalar([&](const Slot& s) { return s.type->string(*this, s.target, v); }); }
    bool start_object() {
        // Inside a skipped value only the depth is tracked; a slot with no type starts skipping at
        // depth 1, so the whole object, nested parts included, is passed over.
        if (skip_depth_ > 0) return ++skip_depth_, true;
        const auto slot = next_slot();
        if (!slot) return false;
        if (!slot->type) return skip_depth_ = 1, true;
        return slot->type->begin_object(*this, slot->target);
    }
    bool start_array() {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        const auto slot = next_slot();
        if (!slot) return false;
        if (!slot->type) return skip_depth_ = 1, true;
        return slot->type->begin_array(*this, slot->target);
    }
    bool key(std::string& k) {
        if (skip_depth_ > 0) return true;
        Frame& top = stack_.back();
        // count rises before the type sees the key, which EnumBase::key relies on; clearing next
        // means a key the type does not match leaves an untyped slot and its value is skipped.
        ++top.count;
        top.next = {};
        return top.type->key(*this, top, k);
    }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    // Falls back to a generic message when the handler stopped without calling fail.
    std::string take_error() { return error_ ? std::move(*error_) : std::string("invalid JSON"); }

private:
    // Where the value that starts now goes; none after a failure.
    std::optional<Slot> next_slot() {
        if (stack_.empty()) return std::exchange(root_, Slot{});
        Frame& top = stack_.back();
        if (top.array) {
            // Each array element asks the type for its slot, with next cleared first so a position
            // the type does not fill is skipped.
            top.next = {};
            if (!top.type->element(*this, top)) return std::nullopt;
        }
        return top.next;
    }

    template <class Deliver>
    bool scalar(Deliver deliver) {
        if (skip_depth_ > 0) return true;
        const auto slot = next_slot();
        if (!slot) return false;
        if (!slot->type) return true;
        return deliver(*slot);
    }

    bool end() {
        // A closer inside a skipped value only undoes one level, matching start_object and
        // start_array.
        if (skip_depth_ > 0) return --skip_depth_, true;
        // Copied before the pop so the type's end can still read the frame.
        Frame top = stack_.back();
        stack_.pop_back();
        return top.type->end(*this, top);
    }

    // The top-level slot, emptied once the first value takes it.
    Slot root_;
    std::size_t skip_depth_ = 0;
};

ReadError error_at(std::string message, std::string_view text, std::size_t offset, bool syntax) {
    if (offset > text.size()) offset = text.size();
    ReadError error{std::move(message), 1, 0, syntax};
    std::size_t line_start = 0;
    // The byte at offset - 1 is where the reading stopped; a line end there still belongs to
    // the line it ends.
    for (std::size_t i = 0; i + 1 < offset; ++i) {
        if (text[i] == '\n') {
            ++error.line;
            line_start = i + 1;
        }
    }
    error.column = offset - line_start;
    return error;
}

}  // namespace

std::string ReadError::text() const { return fmt::format("{} at line {} column {}", message, line, column); }

// Keeps only the first message, so the error that stopped the parse is not overwritten, and
// returns false to stop.
bool Reader::fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
}

bool Reader::type_error(Found found, const Type& expected) {
    return fail(fmt::format("invalid type: {}, expected {}", found_name(found), expected.expected()));
}

bool Reader::out_of_range(const Type& expected) {
    return fail(fmt::format("invalid value: integer out of range, expected {}", expected.expected()));
}

void Reader::push(const Type& type, void* target, bool array) {
    stack_.push_back(Frame{&type, target, array, 0, 0, {}});
}

// By default each kind of value is a type error naming what was found and what the type expects;
// key, element and end accept.
bool Type::null(Reader& r, void*) const { return r.type_error(Found::null, *this); }
bool Type::boolean(Reader& r, void*, bool) const { return r.type_error(Found::boolean, *this); }
bool Type::integer(Reader& r, void*, std::int64_t) const { return r.type_error(Found::integer, *this); }
bool Type::unsigned_integer(Reader& r, void*, std::uint64_t) const { return r.type_error(Found::integer, *this); }
bool Type::floating(Reader& r, void*, double) const { return r.type_error(Found::floating, *this); }
bool Type::string(Reader& r, void*, std::string&) const { return r.type_error(Found::string, *this); }
bool Type::begin_object(Reader& r, void*) const { return r.type_error(Found::map, *this); }
bool Type::begin_array(Reader& r, void*) const { return r.type_error(Found::sequence, *this); }
bool Type::key(Reader&, Frame&, std::string&) const { return true; }
bool Type::element(Reader&, Frame&) const { return true; }
bool Type::end(Reader&, Frame&) const { return true; }

// Each built-in type is one function-local static, built on first use and shared by all callers.
const TypeOf<bool>& bool_type() {
    static const BoolType type;
    return type;
}
const TypeOf<std::string>& string_type() {
    static const StringType type;
    return type;
}
const TypeOf<std::int64_t>& i64_type() {
    static const I64Type type;
    return type;
}
const TypeOf<std::uint64_t>& u64_type() {
    static const U64Type type;
    return type;
}
const TypeOf<std::uint32_t>& u32_type() {
    static const U32Type type;
    return type;
}
const TypeOf<double>& f64_type() {
    static const F64Type type;
    return type;
}

RecordBase::RecordBase(std::string_view name, ArrayForm form, std::initializer_list<Field> fields)
    : name_(name), form_(form), fields_(fields) {}

// A record reads from an object by field name or from an array by field position.
bool RecordBase::begin_object(Reader& r, void* target) const {
    r.push(*this, target, false);
    return true;
}

bool RecordBase::begin_array(Reader& r, void* target) const {
    r.push(*this, target, true);
    return true;
}

// Linear search by name; bit i of seen marks field i, so a repeated field fails as a duplicate,
// while an unknown key leaves next empty and its value is skipped.
bool RecordBase::key(Reader& r, Frame& frame, std::string& key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        if (f.name != key) continue;
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (frame.seen & bit) return r.fail(fmt::format("duplicate field `{}`", f.name));
        frame.seen |= bit;
        frame.next = {f.type, f.member(frame.target)};
        return true;
    }
    return true;  // unknown: skipped
}

bool RecordBase::element(Reader&, Frame& frame) const {
    const std::size_t index = frame.count++;
    // Values past the last field are counted (for the error at the end) and skipped.
    if (index < fields_.size()) frame.next = {fields_[index].type, fields_[index].member(frame.target)};
    return true;
}

// In array form only the length rules apply: exact needs every field, defaults_at_end allows
// fewer, any other form takes any count; required fields are not checked.
bool RecordBase::end(Reader& r, Frame& frame) const {
    if (frame.array) {
        if (form_ == ArrayForm::exact && frame.count != fields_.size())
            return r.fail(fmt::format("invalid length {}, expected {} with {} elements", frame.count, name_,
                                      fields_.size()));
        if (form_ == ArrayForm::defaults_at_end && frame.count > fields_.size())
            return r.fail(fmt::format("invalid length {}, expected {} with at most {} elements", frame.count,
                                      name_, fields_.size()));
        return true;
    }
    // In object form each required field must have appeared by the closing brace.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].required && !(frame.seen & (std::uint64_t{1} << i)))
            return r.fail(fmt::format("missing field `{}`", fields_[i].name));
    }
    return true;
}

// The unknown-variant message is built once: names a and b give expected one of `a`, `b`.
EnumBase::EnumBase(std::string_view name, std::vector<std::string_view> names)
    : name_(name), names_(std::move(names)) {
    unknown_message_ = "unknown variant, expected one of ";
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (i > 0) unknown_message_ += ", ";
        unknown_message_ += fmt::format("`{}`", names_[i]);
    }
}

// Stores the index of the matching name in names_ through assign; no match fails with the prebuilt
// list.
bool EnumBase::pick(Reader& r, void* target, std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            assign(target, i);
            return true;
        }
    }
    return r.fail(unknown_message_);
}

// An enum reads either as a bare string or as a one-key object whose value is null.
bool EnumBase::string(Reader& r, void* target, std::string& value) const { return pick(r, target, value); }

bool EnumBase::begin_object(Reader& r, void* target) const {
    r.push(*this, target, false);
    return true;
}

bool EnumBase::key(Reader& r, Frame& frame, std::string& key) const {
    // count already includes this key, so a second key gives invalid length 2 before its name is
    // checked.
    if (frame.count > 1) return r.fail(fmt::format("invalid length {}, expected {} with one key", frame.count, name_));
    if (!pick(r, frame.target, key)) return false;
    frame.next = {&unit_type, nullptr};
    return true;
}

bool EnumBase::end(Reader& r, Frame& frame) const {
    // Catches `{}`, whose start and end arrive with no key between.
    if (frame.count == 0) return r.fail(fmt::format("invalid length 0, expected {} with one key", name_));
    return true;
}

std::expected<void, ReadError> read(std::string_view text, const Type& type, void* target) {
    Handler handler(type, target);
    const ParseResult result = parse(text, handler);
    if (result.ok) return {};
    // A message from the parser marks a syntax error; an empty one means the handler stopped, and
    // its recorded message is used.
    const bool syntax = !result.message.empty();
    std::string message = syntax ? std::string(result.message) : handler.take_error();
    return std::unexpected(error_at(std::move(message), text, result.offset, syntax));
}

}  // namespace qv::core::json
