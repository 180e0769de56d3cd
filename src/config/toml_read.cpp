/*
 * Parses TOML text and turns its nodes into typed settings, with messages that show the faulty
 * line and mark the place. Parsing failures are formatted at once, since the text is at hand. The
 * typed readers see only nodes, so they return a refusal that points at the offending node, and
 * place_refusal later joins it with the text. That pointer means the parsed table must still be
 * alive when the refusal is placed. Lines and columns count from 1, and columns count characters
 * rather than bytes.
 */
#include "config/toml_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

#include "core/json_write.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

bool before(const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// Byte offset of the first line of `text` numbered `number` (from 1).
std::optional<size_t> line_start(std::string_view text, size_t number) {
    size_t start = 0;
    for (size_t n = 1; n < number; ++n) {
        size_t end = text.find('\n', start);
        // The text has fewer lines than asked for. A text ending in a line feed still has one
        // more, empty, line after it.
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
    return start;
}

// Line `number` of the text, without its line end.
std::string_view line_at(std::string_view text, size_t number) {
    auto start = line_start(text, number);
    if (!start) {
        return {};
    }
    std::string_view line = text.substr(*start);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Byte offset of the character at `column` (from 1); the line's length past its end.
size_t byte_at_column(std::string_view line, size_t column) {
    // Columns and bytes part ways after a multi-byte character: in "é = 1" column 5 is byte offset
    // 5, not 4, because "é" takes two bytes.
    size_t pos = 0;
    for (size_t c = 1; c < column && pos < line.size(); ++c) {
        next_code_point(line, pos);
    }
    return pos;
}

// How many marks go under a region, at least one. The end column is exclusive, so columns 5 to 8
// give 3 marks. A region that runs on to later lines is marked to the end of its first line: from
// column 4 of a line of 10 characters that is 7 marks.
size_t marked_width(std::string_view text, const toml::source_region& region) {
    if (region.end.line == region.begin.line) {
        return region.end.column > region.begin.column ? region.end.column - region.begin.column
                                                       : 1;
    }
    if (region.end.line > region.begin.line) {
        size_t length = count_code_points(line_at(text, region.begin.line));
        return length >= region.begin.column ? length - region.begin.column + 1 : 1;
    }
    return 1;
}

std::string place_region(std::string_view text, const toml::source_region& region,
                         std::string_view reason) {
    return format_toml_fault(text, region.begin, marked_width(text, region), reason);
}

// A table header ("[a]", "[[a]]") opens its table before the table's key;
// every other value follows its key.
bool opened_by_header(const toml::key& key, const toml::node& node) {
    // In "[a]" the table starts at the bracket in column 1 and its key in column 2; in "a = {}"
    // the key comes first, in column 1, and the value in column 5.
    return (node.is_table() || node.is_array()) && before(node.source().begin, key.source().begin);
}

struct KeyPlace {
    std::string name;
    toml::source_region region;
};

// The key of a document of one header or one key-value pair, when that key is
// a single name rather than a dotted path.
std::optional<KeyPlace> single_key(std::string_view piece) {
    toml::parse_result alone = toml::parse(piece);
    if (!alone || alone.table().size() != 1) {
        return std::nullopt;
    }
    auto entry = *alone.table().begin();
    const toml::key& key = entry.first;
    const toml::node& node = entry.second;
    bool single = false;
    if (const toml::table* table = node.as_table()) {
        // "[a]" leaves an empty table under its one key, while "[a.b]" leaves a table that holds
        // b, which gives the dotted path away. The array case below tells "[[a]]" from "[[a.b]]"
        // in the same way.
        single = table->empty();
    } else if (const toml::array* array = node.as_array()) {
        single =
            array->size() == 1 && array->front().is_table() && array->front().as_table()->empty();
    } else {
        single = true;
    }
    if (!single) {
        return std::nullopt;
    }
    // The name is copied because the key belongs to `alone`, which ends with this function.
    return KeyPlace{std::string(key.str()), key.source()};
}

struct Redefinition {
    KeyPlace key;
    bool header = false;  // named by a table header rather than a key-value pair
};

// The key that a redefinition error is about. The parser names neither the
// key's table nor its place, so both are found again from the error's line.
std::optional<Redefinition> redefined_key(std::string_view text, const toml::parse_error& error) {
    // The match rests on the wording of the parser's message. If that wording changed, duplicates
    // would still be refused, but with the parser's own text instead of the named key.
    if (error.description().find("cannot redefine existing ") == std::string_view::npos) {
        return std::nullopt;
    }
    const toml::source_position at = error.source().begin;
    if (!line_start(text, at.line)) {
        return std::nullopt;
    }
    std::string_view line = line_at(text, at.line);
    size_t offset = byte_at_column(line, at.column);
    // A header names its table from the root; a key-value pair is reported at its value.
    bool header = offset < line.size() && line[offset] == '[';
    std::optional<KeyPlace> found =
        header ? single_key(line) : single_key(std::string(line.substr(0, offset)) + "0");
    if (!found) {
        return std::nullopt;
    }
    // The piece was parsed as a text of one line, so its line number is replaced by the real one.
    // Its columns already fit, because the piece begins where the line begins.
    found->region.begin.line = at.line;
    found->region.end.line = at.line;
    return Redefinition{std::move(*found), header};
}

// The key that a redefinition error is about, when it is a key of the root table.
std::optional<KeyPlace> duplicate_root_key(std::string_view text, const toml::parse_error& error) {
    std::optional<Redefinition> redefined = redefined_key(text, error);
    if (!redefined) {
        return std::nullopt;
    }
    if (!redefined->header) {
        // A key-value pair's key goes into the root table only when no header
        // comes before its line.
        size_t start = *line_start(text, error.source().begin.line);
        // The lines above the error are parsed again to see whether a header has opened a table.
        // If they do not parse on their own, the key's table stays unknown and the parser's own
        // message is used.
        toml::parse_result prefix = toml::parse(text.substr(0, start));
        if (!prefix) {
            return std::nullopt;
        }
        for (auto&& [key, node] : prefix.table()) {
            if (opened_by_header(key, node)) {
                return std::nullopt;
            }
        }
    }
    return std::move(redefined->key);
}

// A number that does not fit is reported just after its last character;
// the marks go under the number itself.
toml::source_region number_before(std::string_view text, const toml::parse_error& error) {
    toml::source_region region = error.source();
    std::string_view reason = error.description();
    if (reason.find("integer: ") == std::string_view::npos &&
        reason.find("floating-point: ") == std::string_view::npos) {
        return region;
    }
    std::string_view line = line_at(text, region.begin.line);
    size_t end = byte_at_column(line, region.begin.column);
    size_t start = end;
    // Walks back over the characters a TOML number can contain. They are all single bytes, so the
    // byte distance is also the distance in columns.
    while (start > 0 && std::string_view("0123456789abcdefABCDEFxob_+-.").find(line[start - 1]) !=
                            std::string_view::npos) {
        --start;
    }
    if (start < end) {
        // The end must be set before the start moves back. For "n = " followed by 20 digits the
        // error is at column 25, so the region becomes columns 5 to 25 and gets 20 marks.
        region.end = region.begin;
        region.begin.column -= static_cast<toml::source_index>(end - start);
    }
    return region;
}

// The parser's own complaint, placed.
std::string placed_syntax_error(std::string_view text, const toml::parse_error& error) {
    return place_region(text, number_before(text, error), error.description());
}

// Searches depth first for the very node `target` points at, comparing addresses and not values.
// On success `path` holds keys and array indexes from 0 joined by dots, such as "rules.1.say".
bool path_to(const toml::node& from, const toml::node* target, std::string& path) {
    if (&from == target) {
        return true;
    }
    size_t mark = path.size();
    auto step = [&](std::string_view name, const toml::node& child) {
        path += path.empty() ? "" : ".";
        path += name;
        if (path_to(child, target, path)) {
            return true;
        }
        // Drops the step that led nowhere, so the next sibling starts from the parent's path
        // again.
        path.resize(mark);
        return false;
    };
    if (const toml::table* table = from.as_table()) {
        for (auto&& [key, child] : *table) {
            if (step(key.str(), child)) {
                return true;
            }
        }
    } else if (const toml::array* array = from.as_array()) {
        for (size_t i = 0; i < array->size(); ++i) {
            if (step(std::to_string(i), (*array)[i])) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

namespace {

std::string_view kind_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        default:
            // The one caller has already dealt with tables and arrays, which leaves dates, times
            // and date-times here.
            return "datetime";
    }
}

// Two names give "`a` or `b`", three give "one of `a`, `b`, `c`", and a single name stands alone.
std::string expected_names(std::span<const std::string_view> names) {
    auto quoted = [](std::string_view name) { return fmt::format("`{}`", name); };
    if (names.size() == 2) {
        return quoted(names[0]) + " or " + quoted(names[1]);
    }
    std::string out = names.size() > 2 ? "one of " : "";
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : ", ") + quoted(names[i]);
    }
    return out;
}

template <class T>
TomlRead<T> read_count(const toml::node& node, std::string_view word) {
    const toml::value<int64_t>* integer = node.as_integer();
    if (integer == nullptr) {
        return std::unexpected(invalid_type(node, word));
    }
    // TOML integers arrive as signed 64-bit values, and in_range compares them without converting
    // signs. For uint32_t both -1 and 4294967296 are refused; for uint64_t only negative numbers
    // can fail.
    if (!std::in_range<T>(integer->get())) {
        return std::unexpected(invalid_value(node, word));
    }
    return static_cast<T>(integer->get());
}

// NaN fails both comparisons and passes through the cast as NaN. An infinity takes the first
// branch and keeps its sign, as does a finite value such as 3.5e38 that is too large for a float.
float nearest_f32(double value) {
    // Half a step or more past the largest float rounds to infinity, less
    // rounds to the largest float; the cast alone would be undefined there.
    constexpr double kOverflow = 0x1.ffffffp127;
    double size = std::fabs(value);
    if (size >= kOverflow) {
        float infinity = std::numeric_limits<float>::infinity();
        return value > 0 ? infinity : -infinity;
    }
    if (size > FLT_MAX) {
        return value > 0 ? FLT_MAX : -FLT_MAX;
    }
    return static_cast<float>(value);
}

}  // namespace

Result<toml::table> parse_toml(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (parsed) {
        return std::move(parsed).table();
    }
    const toml::parse_error& error = parsed.error();
    // Duplicates are tried first, because the parser's error alone does not give the key's place.
    // Duplicates inside a table, and every other error, keep the parser's own description.
    if (auto key = duplicate_root_key(text, error)) {
        return fail(place_region(text, key->region,
                                 fmt::format("duplicate key `{}` in document root", key->name)));
    }
    return fail(placed_syntax_error(text, error));
}

// Parses a text that stands for one record. Unlike parse_toml it does not ask which table a
// repeated key is in, so a repeated single name is reported as a duplicate field wherever it
// occurs.
Result<toml::table> parse_toml_record(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (parsed) {
        return std::move(parsed).table();
    }
    const toml::parse_error& error = parsed.error();
    if (auto redefined = redefined_key(text, error)) {
        return fail(place_region(text, redefined->key.region,
                                 fmt::format("duplicate field `{}`", redefined->key.name)));
    }
    return fail(placed_syntax_error(text, error));
}

std::string format_toml_fault(std::string_view text, toml::source_position place, size_t width,
                              std::string_view reason) {
    std::string_view line = line_at(text, place.line);
    std::string number = std::to_string(place.line);
    std::string out =
        fmt::format("TOML parse error at line {}, column {}\n", place.line, place.column);
    out += number + " | " + lossy_utf8(line) + "\n";
    out += std::string(number.size(), ' ') + " | ";
    // Tabs before the mark stay tabs, so the marks line up under the text.
    size_t pos = 0;
    // Moves one character per column, so a multi-byte character takes one space. Past the end of
    // the line it goes on with spaces, which lets a mark stand just after the last character.
    for (size_t c = 1; c < place.column; ++c) {
        out += pos < line.size() && line[pos] == '\t' ? '\t' : ' ';
        if (pos < line.size()) {
            next_code_point(line, pos);
        }
    }
    out += std::string(std::max<size_t>(width, 1), '^');
    out += '\n';
    out += reason;
    return out;
}

std::string place_refusal(std::string_view text, const toml::table& root,
                          const TomlRefusal& refusal) {
    // With no node, or with the root itself, there is no single place to mark, so the reason
    // stands alone.
    if (refusal.at == nullptr || refusal.at == &root) {
        return refusal.reason;
    }
    const toml::source_region& region = refusal.at->source();
    if (region.begin.line == 0) {
        std::string path;
        if (!path_to(root, refusal.at, path)) {
            return refusal.reason;
        }
        return fmt::format("{}\nin `{}`", refusal.reason, path);
    }
    return place_region(text, region, refusal.reason);
}

// The parser's table iterates in key order, not in the order of the text, so the entries are
// sorted by where their keys stand. This decides which of several bad values is refused first. The
// entries point into `table`, which must outlive them.
std::vector<TomlEntry> entries_in_file_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> sorted;
    sorted.reserve(table.size());
    for (auto&& [key, value] : table) {
        sorted.emplace_back(&key, &value);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return before(a.first->source().begin, b.first->source().begin);
    });
    std::vector<TomlEntry> out;
    out.reserve(sorted.size());
    for (const auto& [key, value] : sorted) {
        out.push_back({key->str(), value});
    }
    return out;
}

std::string describe_value(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::boolean:
            return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::integer:
            return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point:
            return fmt::format("floating point `{}`", format_f64(node.as_floating_point()->get()));
        case toml::node_type::string:
            return "string " + quote_text(node.as_string()->get());
        case toml::node_type::array:
            return "sequence";
        default:
            // Besides tables this covers dates and times, in line with read_record, which also
            // treats them as maps.
            return "map";
    }
}

TomlRefusal invalid_type(const toml::node& node, std::string_view expected) {
    return {&node, fmt::format("invalid type: {}, expected {}", describe_value(node), expected)};
}

TomlRefusal invalid_value(const toml::node& node, std::string_view expected) {
    return {&node, fmt::format("invalid value: {}, expected {}", describe_value(node), expected)};
}

TomlRefusal missing_field(const toml::node* at, std::string_view name) {
    return {at, fmt::format("missing field `{}`", name)};
}

TomlRead<bool> read_switch(const toml::node& node) {
    if (const toml::value<bool>* value = node.as_boolean()) {
        return value->get();
    }
    return std::unexpected(invalid_type(node, "a boolean"));
}

TomlRead<uint32_t> read_u32(const toml::node& node) {
    return read_count<uint32_t>(node, "u32");
}

TomlRead<int32_t> read_i32(const toml::node& node) {
    return read_count<int32_t>(node, "i32");
}

TomlRead<uint64_t> read_u64(const toml::node& node) {
    return read_count<uint64_t>(node, "u64");
}

TomlRead<float> read_f32(const toml::node& node) {
    if (const toml::value<double>* value = node.as_floating_point()) {
        return nearest_f32(value->get());
    }
    if (const toml::value<int64_t>* value = node.as_integer()) {
        // A whole number is accepted for a float setting, so "20" reads as 20.0. Every 64-bit
        // integer lies within a float's range, but large ones lose precision: 16777217 becomes
        // 16777216.
        return static_cast<float>(value->get());
    }
    return std::unexpected(invalid_type(node, "f32"));
}

TomlRead<std::string> read_string(const toml::node& node) {
    if (const toml::value<std::string>* value = node.as_string()) {
        return value->get();
    }
    return std::unexpected(invalid_type(node, "a string"));
}

TomlRead<const toml::array*> read_sequence(const toml::node& node) {
    if (const toml::array* array = node.as_array()) {
        // The pointer is borrowed from the node and valid only as long as the parsed table.
        return array;
    }
    return std::unexpected(invalid_type(node, "a sequence"));
}

TomlRead<std::vector<std::string>> read_string_list(const toml::node& node) {
    const toml::array* items = PV_TRY(read_sequence(node));
    std::vector<std::string> out;
    out.reserve(items->size());
    for (const toml::node& item : *items) {
        // The first item that is not a string ends the read, and the refusal points at that item
        // rather than at the list.
        out.push_back(PV_TRY(read_string(item)));
    }
    return out;
}

TomlRead<std::string> read_required_string(const toml::table& table, std::string_view key) {
    const toml::node* value = table.get(key);
    if (value == nullptr) {
        return std::unexpected(missing_field(&table, key));
    }
    return read_string(*value);
}

// Reads a pair of strings written either as a table with the two named fields or as an array in
// field order, so {say = "x", becomes = "y"} and ["x", "y"] give the same pair for a shape with
// those field names.
TomlRead<std::pair<std::string, std::string>> read_record(const toml::node& node,
                                                          const RecordShape& shape) {
    if (const toml::table* table = node.as_table()) {
        std::optional<std::string> first;
        std::optional<std::string> second;
        // Keys that match neither field are skipped. A field of the wrong type is refused inside
        // this loop, so it is reported ahead of a field that is missing.
        for (const TomlEntry& entry : entries_in_file_order(*table)) {
            if (entry.key == shape.first) {
                first = PV_TRY(read_string(*entry.value));
            } else if (entry.key == shape.second) {
                second = PV_TRY(read_string(*entry.value));
            }
        }
        if (!first) {
            return std::unexpected(missing_field(&node, shape.first));
        }
        if (!second) {
            return std::unexpected(missing_field(&node, shape.second));
        }
        return std::pair{std::move(*first), std::move(*second)};
    }
    if (const toml::array* array = node.as_array()) {
        auto short_by = [&](size_t length) {
            return TomlRefusal{&node, fmt::format("invalid length {}, expected struct {} with 2 "
                                                  "elements",
                                                  length, shape.name)};
        };
        if (array->empty()) {
            return std::unexpected(short_by(0));
        }
        // The first element is read before the length is checked: [5] is refused for its type, and
        // ["x"] for its length of 1. Elements after the second are not looked at.
        std::string first = PV_TRY(read_string((*array)[0]));
        if (array->size() < 2) {
            return std::unexpected(short_by(1));
        }
        std::string second = PV_TRY(read_string((*array)[1]));
        return std::pair{std::move(first), std::move(second)};
    }
    if (node.is_date() || node.is_time() || node.is_date_time()) {
        // A date-time reads as a map whose one key names no field.
        return std::unexpected(missing_field(&node, shape.first));
    }
    return std::unexpected(invalid_type(node, fmt::format("struct {}", shape.name)));
}

// Accepts a name as a string, or as the one key of a table whose value is empty, such as {auto =
// {}}. The result is the position in `names`, so a caller that turns it into an enum must list the
// names in the enum's order.
TomlRead<size_t> read_variant(const toml::node& node, std::span<const std::string_view> names) {
    auto find = [&](std::string_view given) -> TomlRead<size_t> {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == given) {
                return i;
            }
        }
        return std::unexpected(TomlRefusal{
            &node, fmt::format("unknown variant `{}`, expected {}", given, expected_names(names))});
    };
    if (const toml::value<std::string>* text = node.as_string()) {
        return find(text->get());
    }
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        return std::unexpected(TomlRefusal{&node, "wanted string or table"});
    }
    if (table->empty()) {
        return std::unexpected(TomlRefusal{&node, "wanted exactly 1 element, found 0 elements"});
    }
    if (table->size() > 1) {
        return std::unexpected(TomlRefusal{&node, "wanted exactly 1 element, more than 1 element"});
    }
    // The size checks above guarantee exactly one entry, which makes it valid to dereference
    // begin().
    auto entry = *table->begin();
    const toml::key& key = entry.first;
    const toml::node& value = entry.second;
    // The name is checked before its value, so an unknown name is reported even when the value is
    // wrong as well.
    size_t index = PV_TRY(find(key.str()));
    if (const toml::table* inner = value.as_table()) {
        if (!inner->empty()) {
            return std::unexpected(TomlRefusal{&value, "expected empty table"});
        }
    } else if (const toml::array* inner = value.as_array()) {
        // An empty array passes as an empty table. A "[[name]]" header always creates an element,
        // so it ends up here with a message of its own.
        if (!inner->empty()) {
            return std::unexpected(TomlRefusal{&value, opened_by_header(key, value)
                                                           ? "expected empty array"
                                                           : "expected empty table"});
        }
    } else {
        return std::unexpected(
            TomlRefusal{&value, fmt::format("expected table, found {}", kind_name(value))});
    }
    return index;
}

}  // namespace parlow
