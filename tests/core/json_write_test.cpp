/*
 * Compares the exact text of a compact JSON writer, from nested containers and escapes to the
 * spelling of floats. The calls are chained in document order, a key just before its value, and
 * the writer itself puts in commas and colons.
 */
#include "core/json_write.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace parlow {
namespace {

TEST(JsonWriter, CompactObjectsInTheGivenOrder) {
    JsonWriter w;
    w.begin_object()
        .key("ok")
        .boolean(true)
        .key("text")
        .string("say \"hi\"\n\t\x01\\")
        .key("n")
        .unsigned_number(18446744073709551615u)
        .key("list")
        .begin_array()
        .signed_number(-1)
        .null()
        .end_array()
        .key("inner")
        .begin_object()
        .key("a")
        .f32(0.1f)
        .end_object()
        .end_object();
    EXPECT_EQ(w.text(), R"({"ok":true,"text":"say \"hi\"\n\t\u0001\\","n":18446744073709551615,)"
                        R"("list":[-1,null],"inner":{"a":0.1}})");
}

TEST(JsonWriter, FloatsPrintAsTheValuesTheyAre) {
    struct Case {
        float value;
        const char* text;
    };
    // The digits are the fewest that give back the same float: 0.1f prints as 0.1, not as the
    // longer digits of its double. Whole values keep ".0".
    const Case cases[] = {{20.0f, "20.0"}, {0.1f, "0.1"},    {412.5f, "412.5"},
                          {-3.0f, "-3.0"}, {1e-7f, "1e-07"}, {0.0f, "0.0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(format_f32(c.value), c.text);
    }
    // JSON has no spelling for NaN or infinity, so both become null and the array keeps its two
    // places.
    JsonWriter w;
    w.begin_array()
        .f32(std::numeric_limits<float>::quiet_NaN())
        .f32(std::numeric_limits<float>::infinity())
        .end_array();
    EXPECT_EQ(w.text(), "[null,null]");
}

}  // namespace
}  // namespace parlow
