#include "transcript/streaming_text.hpp"

#include <gtest/gtest.h>

namespace parlow {
namespace {

TEST(PhraseText, GivesSentenceCase) {
    struct Case {
        const char* raw;
        const char* expected;
    };
    const Case cases[] = {
        {"HELLO WORLD. I'M HERE! IT'S 3 PM", "Hello world. I'm here! It's 3 pm"},
        {"i think i can", "I think I can"},
        // Digits leave the capital for the next letter.
        {"3 APPLES", "3 Apples"},
        {"WHY? BECAUSE\nSO", "Why? Because\nSo"},
        {"ÉCOLE ÉTÉ", "École été"},
        // A full mapping may give several characters.
        {"ßAGE", "SSage"},
        // Runs of spaces survive; each "i" between them is a word.
        {"OK  I  I'D", "Ok  I  I'd"},
        {"", ""},
        {"  ", "  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phrase_text(c.raw), c.expected) << c.raw;
    }
}

}  // namespace
}  // namespace parlow
