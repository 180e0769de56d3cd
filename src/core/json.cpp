/*
 * Turns JSON text into a tree of Value and reads typed values back out of it. parse checks the
 * encoding, then lets nlohmann's SAX parser drive Builder, whose callbacks return false to stop
 * the parse and leave the reason in error_. Scalars and closed containers both go through
 * Builder::put, which attaches them to the innermost open container or makes them the root.
 * Readers then use as, required and optional, which report a wrong type or a missing member as a
 * failed Result.
 */
#include "core/json.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/utf8.hpp"

namespace parlow::json {
namespace {

// Names the type a caller asked for, as opposed to kind_name, which names what was found. The
// assertion in the last branch turns an unsupported T into a compile error.
template <class T>
std::string_view wanted_name() {
    if constexpr (std::is_same_v<T, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return "an unsigned integer";
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return "an integer";
    } else if constexpr (std::is_same_v<T, double>) {
        return "a number";
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return "a string";
    } else if constexpr (std::is_same_v<T, std::span<const Value>>) {
        return "an array";
    } else {
        static_assert(std::is_same_v<T, const Object*>);
        return "an object";
    }
}

}  // namespace

// Builds the value tree from the parser's events. Containers being filled
// wait on a stack with the key they will take in their parent.
class Builder {
  public:
    using json = nlohmann::json;

    bool null() { return put(Value()); }
    bool boolean(bool value) { return put(Value(value)); }
    // Only negative integers arrive here, but for "-0": that one is a plain 0.
    bool number_integer(json::number_integer_t value) {
        // The sign picks the kind: -5 is stored as int64_t and the 0 of "-0" as uint64_t, so a
        // parsed Signed value is below zero, as kind_name says.
        return value < 0 ? put(Value(int64_t{value})) : put(Value(static_cast<uint64_t>(value)));
    }
    bool number_unsigned(json::number_unsigned_t value) { return put(Value(uint64_t{value})); }
    bool number_float(json::number_float_t value, const json::string_t&) {
        return put(Value(double{value}));
    }
    bool string(json::string_t& value) { return put(Value(std::move(value))); }
    bool binary(json::binary_t&) { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Value(Object{})); }
    bool start_array(std::size_t) { return open(Value(Array{})); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        // The insert copies the name, so it can still be moved below. The set belongs to the
        // innermost object: {"a":{"a":1}} passes, {"a":1,"a":2} is refused.
        if (!open_.back().seen.insert(name).second) {
            return refuse(fmt::format("duplicate member {}", quoted(name)));
        }
        key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        std::string_view text = error.what();
        if (size_t tag_end = text.find("] "); text.starts_with("[json.") && tag_end != text.npos) {
            text.remove_prefix(tag_end + 2);
        }
        // The quoted token may hold any bytes; the message must stay UTF-8.
        return refuse(lossy_utf8(text));
    }

    std::optional<Value>& root() { return root_; }
    const std::string& error() const { return error_; }

    static std::string quoted(std::string_view name) { return "\"" + lossy_utf8(name) + "\""; }

  private:
    // A container still being filled. `seen` is used for objects only and is dropped when the
    // container closes.
    struct Open {
        Value container;
        std::string key_in_parent;
        std::unordered_set<std::string> seen;
    };

    bool refuse(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool open(Value container) {
        // Checked before the push, so 128 containers may be open at once and the 129th is refused.
        if (open_.size() >= kMaxDepth) {
            return refuse(fmt::format("nesting deeper than {} levels", kMaxDepth));
        }
        open_.push_back(Open{std::move(container), std::move(key_), {}});
        return true;
    }

    // Pops first, so that put sees the parent and not the container itself. For {"a":[1]}, opening
    // the array sets "a" aside, 1 is appended to the array, and closing restores "a" to key_ so
    // that the array lands under it.
    bool close() {
        Open done = std::move(open_.back());
        open_.pop_back();
        key_ = std::move(done.key_in_parent);
        return put(std::move(done.container));
    }

    bool put(Value value);

    std::vector<Open> open_;
    std::string key_;
    std::optional<Value> root_;
    std::string error_;
};

// With nothing open the value is the whole text's root. Otherwise it joins the innermost
// container, which is an Array or an Object because open is called with nothing else.
bool Builder::put(Value value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return true;
    }
    auto& parent = open_.back().container.data_;
    if (auto* items = std::get_if<Array>(&parent)) {
        items->push_back(std::move(value));
    } else {
        // Uses up key_, which the parser's key event, or close for a nested container, has just
        // set.
        std::get<Object>(parent).emplace_back(std::move(key_), std::move(value));
    }
    return true;
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "a boolean";
        case Kind::Unsigned:
            return "an unsigned integer";
        case Kind::Signed:
            return "a negative integer";
        case Kind::Float:
            return "a float";
        case Kind::String:
            return "a string";
        case Kind::Array:
            return "an array";
        case Kind::Object:
            return "an object";
    }
    return "a value";
}

// Each branch returns on a match and otherwise falls through to the shared error at the end.
// Views, spans and the object pointer refer into this Value, so they must not outlive it or a
// change to it.
template <class T>
Result<T> Value::as() const {
    auto wrong = [this] {
        return fail(fmt::format("expected {}, found {}", wanted_name<T>(), kind_name(kind())));
    };
    if constexpr (std::is_same_v<T, bool>) {
        if (auto* value = std::get_if<bool>(&data_)) {
            return *value;
        }
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        if (auto* value = std::get_if<uint64_t>(&data_)) {
            return *value;
        }
    } else if constexpr (std::is_same_v<T, int64_t>) {
        if (auto* value = std::get_if<int64_t>(&data_)) {
            return *value;
        }
        auto* value = std::get_if<uint64_t>(&data_);
        // A non-negative integer is stored unsigned, so it is accepted here when it fits:
        // 9223372036854775807 passes, 9223372036854775808 ends in the error.
        if (value && *value <= uint64_t{std::numeric_limits<int64_t>::max()}) {
            return static_cast<int64_t>(*value);
        }
    } else if constexpr (std::is_same_v<T, double>) {
        if (auto* value = std::get_if<double>(&data_)) {
            return *value;
        }
        // Integers above 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
        if (auto* value = std::get_if<uint64_t>(&data_)) {
            return static_cast<double>(*value);
        }
        if (auto* value = std::get_if<int64_t>(&data_)) {
            return static_cast<double>(*value);
        }
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        if (auto* value = std::get_if<std::string>(&data_)) {
            return T(*value);
        }
    } else if constexpr (std::is_same_v<T, std::span<const Value>>) {
        if (auto* value = std::get_if<Array>(&data_)) {
            return std::span<const Value>(*value);
        }
    } else {
        if (auto* value = std::get_if<Object>(&data_)) {
            return static_cast<const Object*>(value);
        }
    }
    return wrong();
}

Result<void> Value::expect_object() const {
    PV_TRY(as<const Object*>());
    return {};
}

// A linear search in text order that returns the first match. The pointer refers into this Value.
const Value* Value::find(std::string_view key) const {
    if (auto* members = std::get_if<Object>(&data_)) {
        for (const auto& [name, value] : *members) {
            if (name == key) {
                return &value;
            }
        }
    }
    return nullptr;
}

// Null counts as a wrong type here, not as missing, because optional is called with its default
// NullIs. For {"n":null}, required<bool>("n") complains of finding null.
template <class T>
Result<T> Value::required(std::string_view key) const {
    auto value = PV_TRY(optional<T>(key));
    if (!value) {
        return fail(fmt::format("missing member {}", Builder::quoted(key)));
    }
    return std::move(*value);
}

// Two layers of result: a failure means this is no object or the member has the wrong type, while
// an empty optional means the member was left out, or was null where the caller allows that.
template <class T>
Result<std::optional<T>> Value::optional(std::string_view key, NullIs null) const {
    PV_TRY(expect_object());
    const Value* member = find(key);
    if (!member || (null == NullIs::Absent && member->is_null())) {
        return std::optional<T>();
    }
    auto value = member->as<T>();
    if (!value) {
        return fail(within(fmt::format("member {}", Builder::quoted(key)), value.error()));
    }
    return std::optional<T>(std::move(*value));
}

// The template bodies live in this file, so each T that other files use must be instantiated here,
// or the program fails to link.
#define PARLOW_JSON_READS(T)                                       \
    template Result<T> Value::as<T>() const;                       \
    template Result<T> Value::required<T>(std::string_view) const; \
    template Result<std::optional<T>> Value::optional<T>(std::string_view, NullIs) const;
PARLOW_JSON_READS(bool)
PARLOW_JSON_READS(uint64_t)
PARLOW_JSON_READS(int64_t)
PARLOW_JSON_READS(double)
PARLOW_JSON_READS(std::string)
PARLOW_JSON_READS(std::string_view)
PARLOW_JSON_READS(std::span<const Value>)
PARLOW_JSON_READS(const Object*)
#undef PARLOW_JSON_READS

Result<Value> parse(std::string_view text) {
    // The valid length is also the index of the first bad byte, which the message reports.
    if (size_t valid = utf8_valid_up_to(text); valid != text.size()) {
        return fail(fmt::format("invalid UTF-8 at byte {}", valid));
    }
    // The library would skip a byte-order mark; JSON texts carry none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail("a byte-order mark before the value");
    }
    Builder builder;
    bool ok = false;
    try {
        // The last argument makes the parser reject anything but white space after the value.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& error) {
        return fail(std::string("read JSON: ") + error.what());
    }
    // The root is set only once the outermost value is complete, so both conditions must hold
    // before it is taken.
    if (!ok || !builder.root()) {
        return fail(builder.error().empty() ? "unexpected end of input" : builder.error());
    }
    // The library ends its input at a NUL byte; within a value it would have
    // failed, so one here stands after the value.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return fail(fmt::format("a NUL byte after the value, at byte {}", nul));
    }
    return std::move(*builder.root());
}

// Nested calls build a path from the outside in, since each caller puts its own place in front of
// the message it received.
Error within(std::string_view place, const Error& error) {
    return Error(fmt::format("{}: {}", place, error.format_line()));
}

}  // namespace parlow::json
