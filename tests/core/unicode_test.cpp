#include "core/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

namespace parlow {
namespace {

TEST(Unicode, LowercaseIsFullRootMapping) {
    struct Case {
        std::string input;
        std::string lower;
    };
    const Case cases[] = {
        {"Hello WORLD 42", "hello world 42"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
        // Dotted capital I becomes i and a combining dot, not the Turkish dotless form.
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        {"I", "i"},
        // Final sigma: ΟΔΟΣ ΚΑΙ.
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9A\xCE\x91\xCE\x99",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCE\xBA\xCE\xB1\xCE\xB9"},
        {"\xE2\x84\xAA", "k"},         // KELVIN SIGN
        {"\xE2\x84\xAB", "\xC3\xA5"},  // ANGSTROM SIGN
        {"\xF0\x9F\x8E\x99 A", "\xF0\x9F\x8E\x99 a"},
        {"A\xFF"
         "B\xE2\x82",
         "a\xFF"
         "b\xE2\x82"},  // ill-formed bytes stay as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lowercase(c.input), c.lower) << c.input;
    }
}

TEST(Unicode, AsciiMapsAsOneCharacterAtATimeAtEveryOffset) {
    // Every ASCII character, shifted through each position of an eight-byte step.
    for (size_t shift = 0; shift < 8; ++shift) {
        std::string text(shift, 'x');
        std::string lower = text;
        std::string upper(shift, 'X');
        for (int c = 0; c < 128; ++c) {
            text += static_cast<char>(c);
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        EXPECT_EQ(lowercase(text), lower) << shift;
        EXPECT_EQ(uppercase(text), upper) << shift;
        EXPECT_TRUE(lowercase_keeps_lengths(text));
    }
    // A non-ASCII character seen only in a later step or the tail still goes to ICU.
    EXPECT_EQ(lowercase("ABCDEFGHIJ\xC3\x89"), "abcdefghij\xC3\xA9");
    EXPECT_EQ(lowercase("ABCDEFGH\xC3\x89IJKLMNOP"), "abcdefgh\xC3\xA9ijklmnop");
    EXPECT_FALSE(lowercase_keeps_lengths("ABCDEFGHIJ\xE2\x84\xAA"));
}

TEST(Unicode, UppercaseMayGrowTheText) {
    EXPECT_EQ(uppercase("stra\xC3\x9F"
                        "e"),
              "STRASSE");
    // U+0390 becomes three code points, three times its bytes: far past the
    // room first given for the result.
    std::string text;
    std::string upper;
    for (int i = 0; i < 100; ++i) {
        text += "\xCE\x90";
        upper += "\xCE\x99\xCC\x88\xCC\x81";
    }
    EXPECT_EQ(uppercase(text), upper);
}

TEST(Unicode, LowercaseIgnoresTheDefaultLocale) {
    icu::Locale saved;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(lowercase("I \xC3\x89"), "i \xC3\xA9");
    icu::Locale::setDefault(saved, status);
}

TEST(Unicode, LengthTestFindsCharactersThatChangeWidth) {
    struct Case {
        std::string input;
        bool keeps;
    };
    const Case cases[] = {
        {"", true},
        {"Plain ASCII", true},
        {"\xC3\x89T\xC3\x89 \xCE\xA3", true},  // ÉTÉ Σ
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"x\xC4\xB0", false},     // U+0130: 2 bytes become 3
        {"\xE2\x84\xAA", false},  // U+212A: 3 bytes become 1
        {"\xE2\x84\xAB", false},  // U+212B: 3 bytes become 2
        {"\xE1\xBA\x9E", false},  // U+1E9E capital sharp s: 3 bytes become 2
        {"\xC8\xBA", false},      // U+023A: 2 bytes become 3
        {"a\xFF\xC3", true},      // ill-formed bytes are copied unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lowercase_keeps_lengths(c.input), c.keeps) << c.input;
        if (c.keeps) {
            EXPECT_EQ(lowercase(c.input).size(), c.input.size()) << c.input;
        }
    }
}

TEST(Unicode, CharacterClasses) {
    for (char32_t c : {U'a', U'Z', U'\u00E9', U'\u03A3', U'\u4E2D', U'\u0345'}) {
        EXPECT_TRUE(is_alphabetic(c)) << static_cast<uint32_t>(c);
        EXPECT_TRUE(is_alphanumeric(c)) << static_cast<uint32_t>(c);
    }
    // Decimal digits, letter numbers and other numbers all count.
    for (char32_t c : {U'0', U'9', U'\u0663', U'\u2163', U'\u00BD', U'\u00B2'}) {
        EXPECT_TRUE(is_numeric(c)) << static_cast<uint32_t>(c);
        EXPECT_TRUE(is_alphanumeric(c)) << static_cast<uint32_t>(c);
    }
    for (char32_t c : {U'.', U'@', U'\'', U'-', U' ', U'\u0301', U'\U0001F600', U'\uFFFD'}) {
        EXPECT_FALSE(is_alphanumeric(c)) << static_cast<uint32_t>(c);
    }
    for (char32_t c :
         {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
          U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<uint32_t>(c);
    }
    for (char32_t c : {U'\x1C', U'\x1F', U'\u200B', U'\u180E', U'\uFEFF', U'a'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<uint32_t>(c);
    }
}

// Only ASCII letters fold: the bytes of other characters, and the
// characters just beside the letter ranges, must match as they are.
TEST(Unicode, EqualIgnoringAsciiCase) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"AZaz", "azAZ", true},
        {"", "", true},
        {"content-length", "content-lengths", false},
        {"@[", "`{", false},                                // beside A-Z and a-z
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // É and é differ
        {"\xC3\xA9", "\xC3\xA9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equal_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string input, both, start, end;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\n", "", "", ""},
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x", "x\xC2\xA0", "\xE3\x80\x80x"},  // U+3000, U+00A0
        {"\xE2\x80\xAFx\xE2\x80\xA8", "x", "x\xE2\x80\xA8", "\xE2\x80\xAFx"},
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not
        {" \xFF ", "\xFF", "\xFF ", " \xFF"},
        {"\xC2 ", "\xC2", "\xC2 ", "\xC2"},  // a cut-off lead byte stops the trim
        {" \xA0", "\xA0", "\xA0", " \xA0"},  // a lone continuation byte is not U+00A0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.both) << c.input;
        EXPECT_EQ(trim_start(c.input), c.start) << c.input;
        EXPECT_EQ(trim_end(c.input), c.end) << c.input;
    }
}

}  // namespace
}  // namespace parlow
