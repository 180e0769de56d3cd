/*
 * Fixes the exact wording and marking of TOML errors, and the values that the scalar and record
 * readers accept. Most tests follow one path: parsed turns a text into a table, a reader takes one
 * of its nodes and gives a value or a refusal, and place_refusal sets the reason under the marked
 * source line. Text and table must belong together, because the line shown comes from the text and
 * the node from the table. Many messages are compared whole, so one blank more in a marker line
 * fails a test.
 */
#include "config/toml_read.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

namespace parlow {
namespace {

// The error is formatted only when the expectation fails, so error() is not called on a good
// result. On failure the test goes on with an empty table, which is why callers check for a null
// node before they use it.
toml::table parsed(std::string_view text) {
    auto root = parse_toml(text);
    EXPECT_TRUE(root.has_value()) << root.error().format_line();
    return root ? std::move(*root) : toml::table{};
}

// Gives an empty string when the text is accepted, so the caller's comparison with a message fails
// as well.
std::string syntax_error(std::string_view text) {
    auto root = parse_toml(text);
    EXPECT_FALSE(root.has_value()) << text;
    return root ? std::string() : root.error().format_line();
}

// The placed message of refusing the value under key `v` of a one-line document.
template <class Reader>
std::string refusal(std::string_view text, Reader reader) {
    // The node and the refusal point back to this table, so it has to live until place_refusal has
    // run.
    toml::table root = parsed(text);
    const toml::node* value = root.get("v");
    if (value == nullptr) {
        ADD_FAILURE() << "no value in " << text;
        return {};
    }
    auto read = reader(*value);
    if (read) {
        ADD_FAILURE() << "accepted " << text;
        return {};
    }
    return place_refusal(text, root, read.error());
}

// The reason alone: the last line of the placed message.
std::string reason_of(const std::string& message) {
    // Without a line break rfind gives npos, and npos + 1 wraps to 0, so a message of one line
    // comes back whole.
    return message.substr(message.rfind('\n') + 1);
}

// Columns count characters, not bytes: é and € take 2 and 3 bytes, so x is at column 13 although
// it is the 16th byte of the line.
TEST(TomlParse, SyntaxErrorLayoutCountsCharactersAndKeepsTabs) {
    EXPECT_EQ(syntax_error("ok = 1\nname = \"é€\" x\n"),
              "TOML parse error at line 2, column 13\n"
              "2 | name = \"é€\" x\n"
              "  |             ^\n"
              "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'");
    // A tab counts as one column but is copied into the marker line, so the caret stands under the
    // right character at any tab width.
    EXPECT_EQ(syntax_error("\tname = \t= 2\n"),
              "TOML parse error at line 1, column 10\n"
              "1 | \tname = \t= 2\n"
              "  | \t       \t^\n"
              "Error while parsing value: could not determine value type");
    // Past the last line: the line shown is empty, and still marked.
    EXPECT_EQ(syntax_error("x = [\n"),
              "TOML parse error at line 1, column 7\n"
              "1 | x = [\n"
              "  |       ^\n"
              "Error while parsing array: encountered end-of-file");
}

// The marker covers the key as it is written, quotes included: hotkey gets 6 carets and the quoted
// form 8. For a table header it covers the name inside the brackets, so the column is 2 for [a]
// and 3 for [[x]]. Lines are numbered the same with CRLF endings, and the carriage return is not
// shown.
TEST(TomlParse, DuplicateRootKeysAreNamedAndMarked) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"hotkey = \"a\"\nhotkey = \"b\"\n",
         "TOML parse error at line 2, column 1\n2 | hotkey = \"b\"\n  | ^^^^^^\n"
         "duplicate key `hotkey` in document root"},
        {"a = 1\r\n\"hotkey\" = 1\r\n  \"hotkey\" = 2\r\n",
         "TOML parse error at line 3, column 3\n3 |   \"hotkey\" = 2\n  |   ^^^^^^^^\n"
         "duplicate key `hotkey` in document root"},
        {"[a]\nx = 1\n[a]\n",
         "TOML parse error at line 3, column 2\n3 | [a]\n  |  ^\n"
         "duplicate key `a` in document root"},
        {"x = []\n[[x]]\n",
         "TOML parse error at line 2, column 3\n2 | [[x]]\n  |   ^\n"
         "duplicate key `x` in document root"},
        {"a.b = 1\na = 2\n",
         "TOML parse error at line 2, column 1\n2 | a = 2\n  | ^\n"
         "duplicate key `a` in document root"},
        // A header inside a multi-line string opens no table.
        {"s = \"\"\"\n[t]\n\"\"\"\nk = 1\nk = 2\n",
         "TOML parse error at line 5, column 1\n5 | k = 2\n  | ^\n"
         "duplicate key `k` in document root"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syntax_error(c.text), c.message) << c.text;
    }
}

// Here the repeated key sits inside a table, an inline table or an array, so the parser's own
// message stands. In the second text a is shared by both dotted keys and b is the one repeated.
TEST(TomlParse, DuplicatesOutsideTheRootAreNotCalledRootKeys) {
    for (const char* text : {"[s]\nx = 1\nx = 2\n", "a.b = 1\na.b = 2\n", "t = {a = 1, a = 2}\n",
                             "[[r]]\nx = 1\nx = 2\n", "v = [\n{a = 1, a = 2}]\n"}) {
        std::string message = syntax_error(text);
        EXPECT_NE(message.find("cannot redefine existing integer"), std::string::npos) << message;
        EXPECT_EQ(message.find("document root"), std::string::npos) << message;
    }
}

// The first number is 2 to the power of 64, and its 20 digits get 20 carets. The limit is that of
// signed integers: 9223372036854775808 is one above the highest value and -9223372036854775809 one
// below the lowest.
TEST(TomlParse, IntegersPast64BitsAreMarkedSyntaxErrors) {
    EXPECT_EQ(syntax_error("v = 18446744073709551616\n"),
              "TOML parse error at line 1, column 5\n"
              "1 | v = 18446744073709551616\n"
              "  |     ^^^^^^^^^^^^^^^^^^^^\n"
              "Error while parsing decimal integer: '18446744073709551616' is not representable "
              "in 64 bits");
    for (const char* text : {"v = 9223372036854775808", "v = -9223372036854775809",
                             "v = 0xFFFFFFFFFFFFFFFFFF", "v = [1, 99999999999999999999999]"}) {
        std::string message = syntax_error(text);
        EXPECT_TRUE(message.starts_with("TOML parse error at line 1, column ")) << message;
        EXPECT_TRUE(message.ends_with("is not representable in 64 bits")) << message;
    }
}

// A backslash at the line end of a multi-line string drops the break and the blanks after it. That
// must stop at é without eating any of its bytes, and the blank before the backslash stays, which
// gives "a éb".
TEST(TomlParse, AccentedCharactersWhereBlanksAreTested) {
    toml::table root = parsed("\"café\" = 1\ns = \"\"\"a \\\n    éb\"\"\"\n");
    EXPECT_EQ(root["café"].value<int64_t>(), 1);
    EXPECT_EQ(root["s"].value<std::string>(), "a éb");
    EXPECT_TRUE(syntax_error("k = 1 ɑ\n").ends_with("saw 'ɑ'"));
}

TEST(TomlDescribe, FoundValuesAreDescribedByKind) {
    struct Case {
        const char* value;
        const char* description;
    };
    const Case cases[] = {
        {"true", "boolean `true`"},
        {"-3", "integer `-3`"},
        {"1.5", "floating point `1.5`"},
        {"4.0", "floating point `4.0`"},
        {"nan", "floating point `nan`"},
        {"-inf", "floating point `-inf`"},
        {R"("plain é")", R"(string "plain é")"},
        {R"("q\"b\\n\n\t\u0007\u200b\u0000")", R"(string "q\"b\\n\n\t\u{7}\u{200b}\0")"},
        {"[1]", "sequence"},
        {"{a = 1}", "map"},
        {"1979-05-27", "map"},
        {"07:32:00", "map"},
        {"1979-05-27T07:32:00Z", "map"},
    };
    for (const Case& c : cases) {
        toml::table root = parsed(std::string("v = ") + c.value);
        ASSERT_NE(root.get("v"), nullptr) << c.value;
        EXPECT_EQ(describe_value(*root.get("v")), c.description) << c.value;
    }
}

// A refusal says invalid type when the kind is wrong and invalid value when an integer is out of
// range: for u32, 1.0 is the first and 4294967296 the second.
TEST(TomlScalars, RangesAndKindsOfEachReader) {
    using Read = std::function<std::string(const toml::node&)>;
    // The readers return different types. Each is wrapped into a function that gives text, the
    // formatted value or the reason, so that one table can hold them all.
    auto shown = [](auto reader) -> Read {
        return [reader](const toml::node& node) {
            auto value = reader(node);
            return value ? fmt::format("{}", *value) : value.error().reason;
        };
    };
    struct Case {
        const char* value;
        Read read;
        std::string expected;
    };
    // Kinds are converted one way: read_f32 takes the integer 300, but the integer readers refuse
    // 4.0 although it is whole. 16777217 is 2 to the power of 24 plus 1, which a 32-bit float
    // cannot hold, so it is rounded to 16777216 and not refused.
    const Case cases[] = {
        {"false", shown(read_switch), "false"},
        {"\"true\"", shown(read_switch), "invalid type: string \"true\", expected a boolean"},
        {"1", shown(read_switch), "invalid type: integer `1`, expected a boolean"},
        {"0", shown(read_u32), "0"},
        {"4294967295", shown(read_u32), "4294967295"},
        {"4294967296", shown(read_u32), "invalid value: integer `4294967296`, expected u32"},
        {"-1", shown(read_u32), "invalid value: integer `-1`, expected u32"},
        {"1.0", shown(read_u32), "invalid type: floating point `1.0`, expected u32"},
        {"-2147483648", shown(read_i32), "-2147483648"},
        {"2147483647", shown(read_i32), "2147483647"},
        {"2147483648", shown(read_i32), "invalid value: integer `2147483648`, expected i32"},
        {"4.0", shown(read_i32), "invalid type: floating point `4.0`, expected i32"},
        {"9223372036854775807", shown(read_u64), "9223372036854775807"},
        {"-1", shown(read_u64), "invalid value: integer `-1`, expected u64"},
        {"[]", shown(read_u64), "invalid type: sequence, expected u64"},
        {"300", shown(read_f32), "300"},
        {"0.1", shown(read_f32), "0.1"},
        {"16777217", shown(read_f32), "16777216"},
        {"true", shown(read_f32), "invalid type: boolean `true`, expected f32"},
        {"\"3\"", shown(read_f32), "invalid type: string \"3\", expected f32"},
        {"\"é\"", shown(read_string), "é"},
        {"3", shown(read_string), "invalid type: integer `3`, expected a string"},
        {"{}", shown(read_string), "invalid type: map, expected a string"},
    };
    for (const Case& c : cases) {
        toml::table root = parsed(std::string("v = ") + c.value);
        ASSERT_NE(root.get("v"), nullptr) << c.value;
        EXPECT_EQ(c.read(*root.get("v")), c.expected) << c.value;
    }
}

TEST(TomlScalars, FloatsBeyondThe32BitRangeRoundAsIeeeDoes) {
    struct Case {
        const char* value;
        float expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"3.4028235e38", FLT_MAX},
        {"3.40282356e38", FLT_MAX},
        {"3.4028236e38", inf},
        {"1e300", inf},
        {"-1e300", -inf},
        {"inf", inf},
        {"-inf", -inf},
        {"1e-50", 0.0f},
    };
    for (const Case& c : cases) {
        toml::table root = parsed(std::string("v = ") + c.value);
        auto value = read_f32(*root.get("v"));
        ASSERT_TRUE(value.has_value()) << c.value;
        EXPECT_EQ(*value, c.expected) << c.value;
    }
    // Tested apart from the table because NaN is not equal to itself, so EXPECT_EQ would fail.
    toml::table root = parsed("v = nan");
    EXPECT_TRUE(std::isnan(*read_f32(*root.get("v"))));
}

// The first text is the name shown in refusals; the other two are the keys of a table row, in the
// order that a positional row must follow.
constexpr RecordShape kLockedFile{"LockedFile", "name", "sha256"};

// The members stand in the same order as the keys in kLockedFile. The comparison is there so that
// whole vectors of rows can be checked at once.
struct LockedFile {
    std::string name;
    std::string sha256;
    bool operator==(const LockedFile&) const = default;
};

// Both forms may be mixed in one list. What is not needed is ignored, be it the key size or a
// third element, and the keys of a table row may come in any order.
TEST(TomlRecords, TableAndPositionalFormsReadAlike) {
    toml::table root = parsed(
        "v = [{ name = \"a\", sha256 = \"1\", size = 3 }, [\"b\", \"2\", \"extra\"]]\n"
        "[[w]]\nsha256 = \"3\"\nname = \"c\"\n");
    auto inline_rows = read_record_list<LockedFile>(*root.get("v"), kLockedFile);
    ASSERT_TRUE(inline_rows.has_value()) << inline_rows.error().reason;
    EXPECT_EQ(*inline_rows, (std::vector<LockedFile>{{"a", "1"}, {"b", "2"}}));
    auto sections = read_record_list<LockedFile>(*root.get("w"), kLockedFile);
    ASSERT_TRUE(sections.has_value()) << sections.error().reason;
    EXPECT_EQ(*sections, (std::vector<LockedFile>{{"c", "3"}}));
}

TEST(TomlRecords, RefusalsArePlacedAtTheOffendingRow) {
    // Binds the shape, so that refusal can call the reader with just the node.
    auto rows = [](const toml::node& node) {
        return read_record_list<LockedFile>(node, kLockedFile);
    };
    struct Case {
        const char* text;
        std::string message;
    };
    // A row that is too short or lacks a field is marked as a whole, but a field of the wrong type
    // at its value alone. In the third case both fields are wrong and sha256 is reported, as it
    // comes first in the row.
    const Case cases[] = {
        {"v = [[\"a\", \"1\"], [\"b\"]]",
         "TOML parse error at line 1, column 18\n1 | v = [[\"a\", \"1\"], [\"b\"]]\n"
         "  |                  ^^^^^\ninvalid length 1, expected struct LockedFile with 2 "
         "elements"},
        {"v = [[]]",
         "TOML parse error at line 1, column 6\n1 | v = [[]]\n  |      ^^\n"
         "invalid length 0, expected struct LockedFile with 2 elements"},
        // Fields are tested in the order the row gives them.
        {"v = [{ sha256 = 1, name = 2 }]",
         "TOML parse error at line 1, column 17\n1 | v = [{ sha256 = 1, name = 2 }]\n"
         "  |                 ^\ninvalid type: integer `1`, expected a string"},
        {"v = [{ other = 1 }]",
         "TOML parse error at line 1, column 6\n1 | v = [{ other = 1 }]\n"
         "  |      ^^^^^^^^^^^^^\nmissing field `name`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.text, rows), c.message) << c.text;
    }
    struct Reason {
        const char* text;
        const char* reason;
    };
    // A date counts as a map here too, so it is refused for its missing name and not for its type.
    const Reason reasons[] = {
        {"v = [{ name = \"a\" }]", "missing field `sha256`"},
        {"v = [[1, \"x\"]]", "invalid type: integer `1`, expected a string"},
        {"v = [\"a\"]", "invalid type: string \"a\", expected struct LockedFile"},
        {"v = [1.5]", "invalid type: floating point `1.5`, expected struct LockedFile"},
        {"v = [false]", "invalid type: boolean `false`, expected struct LockedFile"},
        {"v = [1979-05-27]", "missing field `name`"},
        {"v = \"a\"", "invalid type: string \"a\", expected a sequence"},
        {"[v]\nname = \"a\"", "invalid type: map, expected a sequence"},
    };
    for (const Reason& r : reasons) {
        EXPECT_EQ(reason_of(refusal(r.text, rows)), r.reason) << r.text;
    }
}

// A missing root key has no line to point at, so the message is the bare reason. A key that is
// there with the wrong type is marked at its value.
TEST(TomlRecords, RequiredKeysOfTheRootHaveNoPlace) {
    std::string text = "version = \"1\"\n";
    toml::table root = parsed(text);
    EXPECT_EQ(*read_required_string(root, "version"), "1");
    auto missing = read_required_string(root, "dir");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(place_refusal(text, root, missing.error()), "missing field `dir`");
    text = "version = 1\n";
    // The table is parsed anew after the text changes, so that positions and text match.
    root = parsed(text);
    EXPECT_EQ(place_refusal(text, root, read_required_string(root, "version").error()),
              "TOML parse error at line 1, column 11\n1 | version = 1\n  |           ^\n"
              "invalid type: integer `1`, expected a string");
}

TEST(TomlPlace, ValuesWithoutAPlaceGiveTheirKeyPath) {
    // Built in code and not parsed, so the nodes carry no source position. The message then names
    // the path from the root, with the array index as a plain part: rows[1] becomes rows.1.
    toml::table root{{"paste", toml::table{{"rows", toml::array{1, "x"}}}}};
    const toml::node* x = root.at_path("paste.rows[1]").node();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(place_refusal("", root, invalid_type(*x, "a boolean")),
              "invalid type: string \"x\", expected a boolean\nin `paste.rows.1`");
}

// The marker stops at the end of the first line: from column 5, "[  1," is 5 characters long and
// gets 5 carets.
TEST(TomlPlace, AValueOverSeveralLinesIsMarkedToItsLineEnd) {
    std::string text = "v = [  1,\n  2 ]\n";
    toml::table root = parsed(text);
    EXPECT_EQ(place_refusal(text, root, invalid_type(*root.get("v"), "a boolean")),
              "TOML parse error at line 1, column 5\n1 | v = [  1,\n  |     ^^^^^\n"
              "invalid type: sequence, expected a boolean");
}

// The table itself keeps its keys sorted, which would give alpha, first, mid, zeta. The header
// [first.x] makes first a root entry although it has no line of its own.
TEST(TomlEntries, KeysComeInTheOrderOfTheDocument) {
    toml::table root = parsed("zeta = 1\nalpha = {b = 2, a = 1}\n[[mid]]\n[first.x]\n");
    // The views refer to key text owned by root, so root must outlive this list.
    std::vector<std::string_view> keys;
    for (const TomlEntry& entry : entries_in_file_order(root)) {
        keys.push_back(entry.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string_view>{"zeta", "alpha", "mid", "first"}));
    keys.clear();
    for (const TomlEntry& entry : entries_in_file_order(*root.get("alpha")->as_table())) {
        keys.push_back(entry.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string_view>{"b", "a"}));
}

}  // namespace
}  // namespace parlow
