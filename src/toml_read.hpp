#pragma once

// Reading TOML documents with messages that place each fault in the text:
// syntax errors and refused values alike start "TOML parse error at line L,
// column C", show the line with "^" marks under the offending text and end
// with the reason.

#include <toml++/toml.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace parlow {

// A value refused by a reader: the reason, and the value it is about. A
// refusal about the document as a whole (a missing top-level key) has no value.
struct TomlRefusal {
    const toml::node* at = nullptr;
    std::string reason;
};

template <class T>
using TomlRead = std::expected<T, TomlRefusal>;

// Parses a TOML document; a syntax error fails with the placed message. A key
// given twice in the root table fails with "duplicate key `k` in document root".
Result<toml::table> parse_toml(std::string_view text);

// The message for a refusal of a value of `root`, parsed from `text`: placed at
// the value; for a value without a place, the reason and "in `key.path`"; for
// the root itself, the reason alone.
std::string place_refusal(std::string_view text, const toml::table& root,
                          const TomlRefusal& refusal);

// The fault layout itself: the place, the source line, the marks, the reason.
// `width` is the number of characters marked (at least one is).
std::string format_toml_fault(std::string_view text, toml::source_position place, size_t width,
                              std::string_view reason);

struct TomlEntry {
    std::string_view key;
    const toml::node* value;
};

// The entries of a table in the order the document gives their keys.
std::vector<TomlEntry> entries_in_file_order(const toml::table& table);

// What a refusal says it found: "boolean `true`", "integer `3`",
// "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string describe_value(const toml::node& node);

// "invalid type: <found>, expected <expected>"
TomlRefusal invalid_type(const toml::node& node, std::string_view expected);
// "invalid value: <found>, expected <expected>"
TomlRefusal invalid_value(const toml::node& node, std::string_view expected);
// "missing field `<name>`"
TomlRefusal missing_field(const toml::node* at, std::string_view name);

TomlRead<bool> read_switch(const toml::node& node);
TomlRead<uint32_t> read_u32(const toml::node& node);
TomlRead<int32_t> read_i32(const toml::node& node);
TomlRead<uint64_t> read_u64(const toml::node& node);
// A float or an integer, to the nearest 32-bit float.
TomlRead<float> read_f32(const toml::node& node);
TomlRead<std::string> read_string(const toml::node& node);

// An array or an array of tables.
TomlRead<const toml::array*> read_sequence(const toml::node& node);
TomlRead<std::vector<std::string>> read_string_list(const toml::node& node);

// A key that a table must hold, whose value is a string. A missing key is
// refused at the table; at the root that refusal has no place.
TomlRead<std::string> read_required_string(const toml::table& table, std::string_view key);

// A record of two text fields: `name` as the messages call it ("Snippet") and
// the field names in their positional order.
struct RecordShape {
    std::string_view name;
    std::string_view first;
    std::string_view second;
};

// One record, as a table read by field name (other keys skipped) or as an
// array read by position (elements past the second skipped).
TomlRead<std::pair<std::string, std::string>> read_record(const toml::node& node,
                                                          const RecordShape& shape);

// A sequence of records; the first refused row refuses the whole list.
template <class R>
TomlRead<std::vector<R>> read_record_list(const toml::node& node, const RecordShape& shape) {
    const toml::array* rows = PV_TRY(read_sequence(node));
    std::vector<R> out;
    out.reserve(rows->size());
    for (const toml::node& row : *rows) {
        auto [first, second] = PV_TRY(read_record(row, shape));
        out.push_back(R{std::move(first), std::move(second)});
    }
    return out;
}

// A value of an enumeration, given by name as a string, or as a table of one
// entry whose key is the name and whose value is empty. Gives the index of the
// name in `names`.
TomlRead<size_t> read_variant(const toml::node& node, std::span<const std::string_view> names);

}  // namespace parlow
