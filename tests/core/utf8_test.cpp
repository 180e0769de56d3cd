/*
 * Checks UTF-8 validation, repair of ill-formed bytes, and coding of single code points. The
 * repaired text is fed back to the validator, which must accept it.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace parlow {
namespace {

TEST(Utf8, ValidationAndLossyDecoding) {
    struct Case {
        std::string input;
        size_t valid_up_to;
        std::string lossy;
    };
    // The number is the length in bytes of the valid start: "caf" is 3, é 2, the space 1 and the
    // last character 4, which makes 10. A cut sequence becomes one U+FFFD, but bytes that can
    // begin no valid character are replaced one by one, so the surrogate gives three.
    const Case cases[] = {
        {"", 0, ""},
        {"plain", 5, "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\x99", 10, "caf\xC3\xA9 \xF0\x9F\x8E\x99"},
        {"a\xFF"
         "b",
         1,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", 0, "\xEF\xBF\xBD"},                                  // cut inside a character
        {"\xE2\x82", 0, "\xEF\xBF\xBD"},                              // one maximal subpart
        {"\xED\xA0\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC0\xAF", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF4\x90\x80\x80", 0,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_valid_up_to(c.input), c.valid_up_to) << c.input;
        EXPECT_EQ(lossy_utf8(c.input), c.lossy) << c.input;
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.input)));
    }
}

TEST(Utf8, CodePointsRoundTrip) {
    // The values cover encodings of one to four bytes, with zero and the highest code point as the
    // ends.
    for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\U0001F399', U'\U0010FFFF'}) {
        std::string encoded;
        append_utf8(encoded, cp);
        size_t pos = 0;
        EXPECT_EQ(next_code_point(encoded, pos), cp);
        EXPECT_EQ(pos, encoded.size());
    }
    std::string surrogate;
    // A surrogate has no UTF-8 form, so U+FFFD is written instead.
    append_utf8(surrogate, 0xD800);
    EXPECT_EQ(surrogate, "\xEF\xBF\xBD");
    EXPECT_EQ(count_code_points("a\xC3\xA9\xF0\x9F\x8E\x99"), 3u);
}

}  // namespace
}  // namespace parlow
