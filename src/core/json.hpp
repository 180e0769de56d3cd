#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

// A strict JSON reader: one value and nothing after it but white space, valid
// UTF-8 only, no member given twice, and numbers kept as the kind they were
// written in (a non-negative integer, a negative integer, or a float), so that
// a reader asking for a counter never gets a rounded float.
namespace parlow::json {

enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

// "null", "a boolean", "an unsigned integer", ... for messages.
std::string_view kind_name(Kind kind);

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // in the order of the text

// What an optional member given as null means to its reader.
enum class NullIs { WrongType, Absent };

class Value {
  public:
    Value() = default;
    explicit Value(bool value) : data_(value) {}
    explicit Value(uint64_t value) : data_(value) {}
    explicit Value(int64_t value) : data_(value) {}
    explicit Value(double value) : data_(value) {}
    explicit Value(std::string value) : data_(std::move(value)) {}
    explicit Value(Array value) : data_(std::move(value)) {}
    explicit Value(Object value) : data_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_object() const { return kind() == Kind::Object; }

    // The value as T, or "expected <T>, found <kind>". T is one of bool,
    // uint64_t, int64_t (any integer that fits), double (any number),
    // std::string, std::string_view, std::span<const Value> (an array) or
    // const Object* (an object).
    template <class T>
    Result<T> as() const;

    // Fails with "expected an object, found <kind>" unless this is an object.
    Result<void> expect_object() const;

    // The member of that name, or nullptr when it is absent or this is no object.
    const Value* find(std::string_view key) const;

    // A member that must be there: `missing member "key"`, or
    // `member "key": expected <T>, found <kind>`.
    template <class T>
    Result<T> required(std::string_view key) const;

    // A member that may be left out; nothing when it is absent (or null, when
    // the reader treats null as absent).
    template <class T>
    Result<std::optional<T>> optional(std::string_view key, NullIs null = NullIs::WrongType) const;

  private:
    friend class Builder;

    std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> data_;
};

// Reads one JSON text. Failures: the parser's complaint with its line and
// column, "invalid UTF-8 at byte N", `duplicate member "key"`, or a nesting
// deeper than kMaxDepth.
Result<Value> parse(std::string_view text);

inline constexpr size_t kMaxDepth = 128;

// A failure of a nested value as one message under its place: "models[2]: ...".
Error within(std::string_view place, const Error& error);

}  // namespace parlow::json
