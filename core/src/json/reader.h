#pragma once
// A strict reader of JSON records on top of the event parser of json/parser.h: values land in the
// C++ objects as they are parsed, with no tree in between (state.json runs to tens of megabytes).
//
// A record is an object whose keys are its field names: unknown keys are skipped, a field given
// twice fails with "duplicate field `{}`", a required field that is missing fails with "missing
// field `{}`" (the first missing one in field order). A record may also come as an array of its
// values in field order, with exactly as many values as it has fields, or, for records whose
// fields all have defaults, at most that many. Error texts name the expected type ("struct
// State", "a boolean", "u32") and what was found ("string", "map"), never the input's bytes:
// the input can hold a credential and the texts end up in the logs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::core::json {

struct ReadError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    // The text is no JSON at all, rather than JSON of another shape than the type's.
    bool syntax = false;

    // "{message} at line {line} column {column}"
    std::string text() const;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

class Type;

// Where the next value goes; a slot without a type skips the value, however deeply nested.
struct Slot {
    const Type* type = nullptr;
    void* target = nullptr;
};

// An open object or array and what its type keeps about it while it is read.
struct Frame {
    const Type* type = nullptr;
    void* target = nullptr;
    bool array = false;
    std::uint64_t seen = 0;  // record fields met so far, one bit each
    std::size_t count = 0;   // array elements or object members met so far
    Slot next;               // where the value after the latest key or for the next element goes
};

// What the input held where a value was expected, for error texts.
enum class Found { null, boolean, integer, floating, string, map, sequence };

// The reader as the types see it. A Type reports a failure through fail(), which records the
// first message and stops the parse.
class Reader {
public:
    bool fail(std::string message);
    bool type_error(Found found, const Type& expected);
    bool out_of_range(const Type& expected);
    void push(const Type& type, void* target, bool array);

protected:
    std::vector<Frame> stack_;
    std::optional<std::string> error_;
};

// How one JSON value is read into a C++ object. Every handler that the type does not override
// fails with a type error; the container handlers are called only for frames the type pushed.
class Type {
public:
    virtual ~Type() = default;
    // How error texts name the type: "a boolean", "u32", "struct State".
    virtual std::string_view expected() const = 0;

    virtual bool null(Reader& r, void* target) const;
    virtual bool boolean(Reader& r, void* target, bool value) const;
    virtual bool integer(Reader& r, void* target, std::int64_t value) const;
    virtual bool unsigned_integer(Reader& r, void* target, std::uint64_t value) const;
    virtual bool floating(Reader& r, void* target, double value) const;
    virtual bool string(Reader& r, void* target, std::string& value) const;
    virtual bool begin_object(Reader& r, void* target) const;
    virtual bool begin_array(Reader& r, void* target) const;
    // Sets frame.next for the member's value.
    virtual bool key(Reader& r, Frame& frame, std::string& key) const;
    // Sets frame.next for the next element.
    virtual bool element(Reader& r, Frame& frame) const;
    virtual bool end(Reader& r, Frame& frame) const;
};

// A Type that reads into a T; lets field() check the member's type at compile time.
template <class T>
class TypeOf : public Type {};

const TypeOf<bool>& bool_type();
const TypeOf<std::string>& string_type();
const TypeOf<std::int64_t>& i64_type();
const TypeOf<std::uint64_t>& u64_type();
const TypeOf<std::uint32_t>& u32_type();
// Takes integers as well as fractions.
const TypeOf<double>& f64_type();

// Reads `text`, one JSON value and nothing after it, into `target` by `type`. The target holds
// the defaults beforehand; on failure it holds whatever was read up to the error.
std::expected<void, ReadError> read(std::string_view text, const Type& type, void* target);

template <class T>
std::expected<void, ReadError> read(std::string_view text, const TypeOf<T>& type, T& target) {
    return read(text, static_cast<const Type&>(type), static_cast<void*>(&target));
}

// null gives none; anything else is read by the inner type.
template <class T>
class OptionalType final : public TypeOf<std::optional<T>> {
public:
    explicit OptionalType(const TypeOf<T>& inner) : inner_(inner) {}
    std::string_view expected() const override { return inner_.expected(); }

    bool null(Reader&, void* target) const override {
        self(target).reset();
        return true;
    }
    bool boolean(Reader& r, void* target, bool v) const override { return inner_.boolean(r, fresh(target), v); }
    bool integer(Reader& r, void* target, std::int64_t v) const override {
        return inner_.integer(r, fresh(target), v);
    }
    bool unsigned_integer(Reader& r, void* target, std::uint64_t v) const override {
        return inner_.unsigned_integer(r, fresh(target), v);
    }
    bool floating(Reader& r, void* target, double v) const override { return inner_.floating(r, fresh(target), v); }
    bool string(Reader& r, void* target, std::string& v) const override {
        return inner_.string(r, fresh(target), v);
    }
    bool begin_object(Reader& r, void* target) const override { return inner_.begin_object(r, fresh(target)); }
    bool begin_array(Reader& r, void* target) const override { return inner_.begin_array(r, fresh(target)); }

private:
    static std::optional<T>& self(void* target) { return *static_cast<std::optional<T>*>(target); }
    static void* fresh(void* target) { return &self(target).emplace(); }

    const TypeOf<T>& inner_;
};

template <class T>
class VectorType final : public TypeOf<std::vector<T>> {
public:
    explicit VectorType(const TypeOf<T>& element) : element_(element) {}
    std::string_view expected() const override { return "a sequence"; }

    bool begin_array(Reader& r, void* target) const override {
        self(target).clear();
        r.push(*this, target, true);
        return true;
    }
    bool element(Reader&, Frame& frame) const override {
        frame.next = {&element_, &self(frame.target).emplace_back()};
        return true;
    }
    bool end(Reader&, Frame&) const override { return true; }

private:
    static std::vector<T>& self(void* target) { return *static_cast<std::vector<T>*>(target); }

    const TypeOf<T>& element_;
};

// An object of texts to values; a key given twice keeps the later value.
template <class Map>
class MapType final : public TypeOf<Map> {
public:
    using Value = typename Map::mapped_type;
    explicit MapType(const TypeOf<Value>& value) : value_(value) {}
    std::string_view expected() const override { return "a map"; }

    bool begin_object(Reader& r, void* target) const override {
        self(target).clear();
        r.push(*this, target, false);
        return true;
    }
    bool key(Reader&, Frame& frame, std::string& key) const override {
        auto [it, inserted] = self(frame.target).insert_or_assign(std::move(key), Value{});
        frame.next = {&value_, &it->second};
        return true;
    }
    bool end(Reader&, Frame&) const override { return true; }

private:
    static Map& self(void* target) { return *static_cast<Map*>(target); }

    const TypeOf<Value>& value_;
};

// One field of a record: its key, its type and where it lives in the record.
struct Field {
    std::string_view name;
    const Type* type;
    void* (*member)(void* record);
    bool required;
};

namespace detail {
template <class>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*> {
    using Record = R;
    using Value = T;
};
template <auto Member>
void* member_address(void* record) {
    using Traits = MemberTraits<decltype(Member)>;
    return &(static_cast<typename Traits::Record*>(record)->*Member);
}
}  // namespace detail

template <auto Member>
Field field(std::string_view name, const TypeOf<typename detail::MemberTraits<decltype(Member)>::Value>& type,
            bool required) {
    return {name, &type, &detail::member_address<Member>, required};
}

enum class ArrayForm {
    // An array must hold exactly one value per field.
    exact,
    // Values missing at the end keep their defaults.
    defaults_at_end,
};

class RecordBase : public Type {
public:
    // `name` as error texts give it, e.g. "struct State"; at most 64 fields.
    RecordBase(std::string_view name, ArrayForm form, std::initializer_list<Field> fields);
    std::string_view expected() const override { return name_; }

    bool begin_object(Reader& r, void* target) const override;
    bool begin_array(Reader& r, void* target) const override;
    bool key(Reader& r, Frame& frame, std::string& key) const override;
    bool element(Reader& r, Frame& frame) const override;
    bool end(Reader& r, Frame& frame) const override;

private:
    std::string_view name_;
    ArrayForm form_;
    std::vector<Field> fields_;
};

template <class R>
class RecordType final : public TypeOf<R> {
public:
    RecordType(std::string_view name, ArrayForm form, std::initializer_list<Field> fields)
        : base_(name, form, fields) {}
    std::string_view expected() const override { return base_.expected(); }
    bool begin_object(Reader& r, void* target) const override { return base_.begin_object(r, target); }
    bool begin_array(Reader& r, void* target) const override { return base_.begin_array(r, target); }

private:
    RecordBase base_;
};

// A string holding one of the names, or an object with exactly one member whose key is one of
// the names and whose value is null.
class EnumBase : public Type {
public:
    EnumBase(std::string_view name, std::vector<std::string_view> names);
    std::string_view expected() const override { return name_; }

    bool string(Reader& r, void* target, std::string& value) const override;
    bool begin_object(Reader& r, void* target) const override;
    bool key(Reader& r, Frame& frame, std::string& key) const override;
    bool end(Reader& r, Frame& frame) const override;

protected:
    // Stores the value of the name at `index` of the list.
    virtual void assign(void* target, std::size_t index) const = 0;

private:
    bool pick(Reader& r, void* target, std::string_view name) const;

    std::string_view name_;
    std::vector<std::string_view> names_;
    std::string unknown_message_;
};

template <class E>
class EnumType final : public TypeOf<E> {
public:
    // `values` in the order of `names`.
    EnumType(std::string_view name, std::initializer_list<std::pair<std::string_view, E>> values)
        : impl_(name, values) {}
    std::string_view expected() const override { return impl_.expected(); }
    bool string(Reader& r, void* target, std::string& value) const override { return impl_.string(r, target, value); }
    bool begin_object(Reader& r, void* target) const override { return impl_.begin_object(r, target); }

private:
    class Impl final : public EnumBase {
    public:
        Impl(std::string_view name, std::initializer_list<std::pair<std::string_view, E>> values)
            : EnumBase(name, names_of(values)), values_(values.begin(), values.end()) {}

    protected:
        void assign(void* target, std::size_t index) const override {
            *static_cast<E*>(target) = values_[index].second;
        }

    private:
        static std::vector<std::string_view> names_of(std::initializer_list<std::pair<std::string_view, E>> values) {
            std::vector<std::string_view> names;
            for (const auto& [n, v] : values) names.push_back(n);
            return names;
        }
        std::vector<std::pair<std::string_view, E>> values_;
    };
    Impl impl_;
};

}  // namespace qv::core::json
