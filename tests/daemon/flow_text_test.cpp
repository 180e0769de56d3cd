/*
 * Checks two text and audio helpers against tables of inputs: one turns raw text into sentence
 * case, the other tells from samples and their rate whether a recording ends in quiet.
 */
#include <gtest/gtest.h>

#include <vector>

#include "daemon/flow.hpp"
#include "flow_fixture.hpp"

namespace parlow {
namespace {

using test::joined;
using test::silence;
using test::tone;

// A capital is due at the start and after a full stop, question mark or exclamation mark, and
// stays due until a letter takes it.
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

// The window is a quarter of the rate, 4000 samples at 16000 Hz, so 3999 silent samples are too
// few to judge. The threshold itself counts as sound: 0.0079 is a pause, 0.008 is not.
TEST(EndsInPause, JudgesTheLastQuarterSecond) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        uint32_t rate;
        bool expected;
    };
    const Case cases[] = {
        {"quiet tail", joined({tone(0.5f), silence(0.25f)}), 16000, true},
        {"tone reaches into the window", joined({tone(0.5f), silence(0.24f)}), 16000, false},
        {"shorter than the window", std::vector<float>(3999, 0.0f), 16000, false},
        {"no rate", std::vector<float>(100, 0.0f), 0, false},
        {"rms just under the threshold", std::vector<float>(4000, 0.0079f), 16000, true},
        {"rms at the threshold", std::vector<float>(4000, 0.008f), 16000, false},
        {"window from the rate", joined({tone(0.1f, 48000), silence(0.25f, 48000)}), 48000, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ends_in_pause(c.samples, c.rate), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace parlow
