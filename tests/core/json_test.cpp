/*
 * Pins down a strict JSON reader: which texts it accepts, what tree it builds and the exact words
 * of its failures. Parsing gives either a value tree or an error, and the typed reads on that tree
 * give a second layer of results whose errors name the member, the expected type and the type
 * found. Most refusals go through one helper that turns a failed parse into its one-line message.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlow::json {
namespace {

// An accepted text is recorded as a test failure and yields an empty string, so the error of a
// successful result is never read.
std::string failure(std::string_view text) {
    auto value = parse(text);
    EXPECT_FALSE(value) << "accepted: " << text;
    return value ? std::string() : value.error().format_line();
}

TEST(JsonReader, BuildsTheTreeWithNumbersKeptApart) {
    // The adjacent literals join into one text. White space before and after the object, including
    // the final newline, must not count as extra input.
    auto value =
        parse(R"( {"u":18446744073709551615,"i":-9223372036854775808,"f":1.5,"e":2e3,"z":-0,)"
              R"("s":"a\"\u00e9\ud83d\ude00\n","t":true,"n":null,"a":[1,[],{}],"o":{"k":"v"}} )"
              "\n");
    ASSERT_TRUE(value) << value.error().format_line();
    ASSERT_TRUE(value->is_object());
    // These two are the ends of the 64-bit ranges. A double has 53 bits of precision and would
    // round the first up to 2^64, so integers must not pass through floating point.
    EXPECT_EQ(value->required<uint64_t>("u").value(), 18446744073709551615u);
    EXPECT_EQ(value->required<int64_t>("i").value(), INT64_MIN);
    EXPECT_EQ(value->required<double>("f").value(), 1.5);
    // 2e3 is a whole number, but the exponent in its spelling makes it a float.
    EXPECT_EQ(value->find("e")->kind(), Kind::Float);
    EXPECT_EQ(value->required<uint64_t>("z").value(), 0u);
    EXPECT_EQ(value->required<std::string>("s").value(), "a\"\u00e9\U0001F600\n");
    EXPECT_TRUE(value->required<bool>("t").value());
    EXPECT_TRUE(value->find("n")->is_null());
    // The span only views the array's elements, so the parsed value has to stay alive while they
    // are read.
    auto items = value->required<std::span<const Value>>("a").value();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].as<uint64_t>().value(), 1u);
    EXPECT_EQ(items[1].kind(), Kind::Array);
    EXPECT_EQ(items[2].kind(), Kind::Object);
    EXPECT_EQ(value->find("o")->required<std::string_view>("k").value(), "v");
    // Members keep the order of the text rather than being sorted by name: "u" was written first
    // and "o" last.
    const Object* members = value->as<const Object*>().value();
    ASSERT_EQ(members->size(), 10u);
    EXPECT_EQ(members->front().first, "u");
    EXPECT_EQ(members->back().first, "o");
}

TEST(JsonReader, RefusesWhatIsNotExactlyOneJsonValue) {
    struct Case {
        std::string text;
        std::string message;  // a part of the failure's text
    };
    // Texts with a NUL carry an explicit length, since a string made from a plain literal would
    // end at the first NUL. Byte positions in the messages count from 0: in "123" followed by NUL,
    // the NUL is byte 3.
    const Case cases[] = {
        {"", "unexpected end of input"},
        {"  ", "unexpected end of input"},
        {"hello", "invalid literal"},
        {"{} {}", "expected end of input"},
        {"{}x", "expected end of input"},
        {"[1,]", "syntax error"},
        {"{\"a\":1,}", "syntax error"},
        {"{'a':1}", "invalid literal"},
        {"[1] // note", "expected end of input"},
        {"01", "expected end of input"},
        {"1e400", "number overflow"},
        {"\"tab\there\"", "control character"},
        {"\"\\ud800\"", "surrogate"},
        {"\"\\udc00x\"", "surrogate"},
        {std::string("\"a\0b\"", 5), "control character"},
        // The library reads a NUL byte as the end of its input.
        {std::string("123\0", 4), "a NUL byte after the value, at byte 3"},
        {std::string("[1] \0{}", 7), "a NUL byte after the value, at byte 4"},
        {std::string("{}\0\0", 4), "a NUL byte after the value, at byte 2"},
        {std::string("[1\0]", 4), "syntax error"},
        {std::string("\0", 1), "unexpected end of input"},
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        // Invalid UTF-8 inside and outside strings: a stray continuation byte,
        // an overlong form, an encoded surrogate, a value past U+10FFFF, a cut sequence.
        {"\"\x80\"", "invalid UTF-8 at byte 1"},
        {"\"\xC0\xAF\"", "invalid UTF-8 at byte 1"},
        {"{\"k\":\"\xED\xA0\x80\"}", "invalid UTF-8 at byte 6"},
        {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 at byte 1"},
        {"[\"\xE2\x82\"]", "invalid UTF-8 at byte 2"},
        {"\xFF", "invalid UTF-8 at byte 0"},
    };
    for (const auto& c : cases) {
        // Only a part of the message is looked for, so the position and wording around it may
        // vary.
        EXPECT_NE(failure(c.text).find(c.message), std::string::npos)
            << "for " << c.text << ": " << failure(c.text);
    }
}

TEST(JsonReader, ParserMessagesLoseTheLibraryTag) {
    EXPECT_EQ(failure("nope"),
              "parse error at line 1, column 2: syntax error while parsing value - invalid "
              "literal; last read: 'no'");
}

TEST(JsonReader, RefusesAMemberGivenTwiceAtAnyDepth) {
    EXPECT_EQ(failure(R"({"a":1,"a":1})"), R"(duplicate member "a")");
    EXPECT_EQ(failure(R"({"a":1,"\u0061":2})"), R"(duplicate member "a")");
    EXPECT_EQ(failure(R"({"m":[{"name":"x","name":"y"}]})"), R"(duplicate member "name")");
    // The same key in sibling or nested objects is no duplicate.
    EXPECT_TRUE(parse(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

TEST(JsonReader, NestingIsBounded) {
    // Exactly kMaxDepth arrays inside one another are still accepted. The second text never closes
    // its brackets, so getting the depth message rather than the one for unexpected end shows that
    // the limit is applied before the input runs out.
    std::string deep(kMaxDepth, '[');
    deep += std::string(kMaxDepth, ']');
    EXPECT_TRUE(parse(deep));
    std::string deeper(200000, '[');
    EXPECT_EQ(failure(deeper), "nesting deeper than 128 levels");
}

TEST(JsonReader, TypedReadsNameWhatWasExpectedAndFound) {
    auto value = parse(R"({"s":"x","f":1.0,"neg":-1,"big":18446744073709551615,"n":null})").value();
    struct Case {
        Result<void> read;
        const char* message;
    };
    // Reads of different types give different result types. This keeps just the error, or an empty
    // success, so that they fit in one table.
    auto drop = [](auto result) -> Result<void> {
        if (!result) {
            return fail(result.error());
        }
        return {};
    };
    // Numbers convert only where the kind fits: 1.0 is refused as an integer although it is whole,
    // and the largest unsigned value is refused as a signed one. Null is a value of the wrong type
    // even for an optional read.
    const Case cases[] = {
        {drop(value.required<uint64_t>("missing")), R"(missing member "missing")"},
        {drop(value.required<uint64_t>("s")),
         R"(member "s": expected an unsigned integer, found a string)"},
        {drop(value.required<uint64_t>("f")),
         R"(member "f": expected an unsigned integer, found a float)"},
        {drop(value.required<uint64_t>("neg")),
         R"(member "neg": expected an unsigned integer, found a negative integer)"},
        {drop(value.required<int64_t>("big")),
         R"(member "big": expected an integer, found an unsigned integer)"},
        {drop(value.required<std::string>("n")), R"(member "n": expected a string, found null)"},
        {drop(value.optional<std::string>("n")), R"(member "n": expected a string, found null)"},
        {drop(value.find("s")->required<bool>("x")), "expected an object, found a string"},
        {drop(value.as<std::span<const Value>>()), "expected an array, found an object"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.read) << c.message;
        EXPECT_EQ(c.read.error().format_line(), c.message);
    }
    // An optional read is empty for a member that is not there. A null counts as absent only when
    // NullIs::Absent asks for it.
    EXPECT_EQ(value.optional<std::string>("missing").value(), std::nullopt);
    EXPECT_EQ(value.optional<std::string>("n", NullIs::Absent).value(), std::nullopt);
    // An integer may be read as a double, though the reverse is refused above.
    EXPECT_EQ(value.required<double>("neg").value(), -1.0);
    EXPECT_EQ(within("models[2]", Error("missing member \"name\"")).format_line(),
              "models[2]: missing member \"name\"");
}

}  // namespace
}  // namespace parlow::json
