/*
 * Checks parse_chord and format_chord with two tables, one of accepted hotkey texts and one of
 * rejected ones with their exact messages. Accepted texts are also printed and parsed again, so
 * the printed form must be both canonical and readable by the parser.
 */
#include "transcript/chord.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlow {
namespace {

TEST(Chord, ParsesAndPrintsInTheFixedOrder) {
    struct Case {
        std::string input;
        // The four flags after the key in each row stand for ctrl, alt, shift and super, in that
        // order, which is also the order in which they are printed.
        Chord chord;
        std::string printed;
    };
    using Kind = ChordKey::Kind;
    const ChordKey space = ChordKey::named(Kind::Space);
    // The rows cover aliases (win, meta, cmd and command all give super), case, blanks around
    // pieces, empty pieces and repeated modifiers. "Win+Shift+F5" becomes function key 5 with
    // shift and super, printed as "shift+super+f5". The byte rows show that lower-casing and
    // trimming go beyond ASCII: a capital E with acute becomes the small one, and no-break spaces
    // around "q" are dropped.
    const Case cases[] = {
        {"ctrl+space", {space, true, false, false, false}, "ctrl+space"},
        {"Control + Shift + Spacebar", {space, true, false, true, false}, "ctrl+shift+space"},
        {"ctrl+shift+space", {space, true, false, true, false}, "ctrl+shift+space"},
        {"Win+Shift+F5", {ChordKey::function_key(5), false, false, true, true}, "shift+super+f5"},
        {"meta+cmd+super+d", {ChordKey::character_key(U'd'), false, false, false, true}, "super+d"},
        {"command+win+D", {ChordKey::character_key(U'd'), false, false, false, true}, "super+d"},
        {"ctrl+A", {ChordKey::character_key(U'a'), true, false, false, false}, "ctrl+a"},
        {"ctrl+1", {ChordKey::character_key(U'1'), true, false, false, false}, "ctrl+1"},
        {"alt+f", {ChordKey::character_key(U'f'), false, true, false, false}, "alt+f"},
        {"ctrl+f24", {ChordKey::function_key(24), true, false, false, false}, "ctrl+f24"},
        {"ctrl+F05", {ChordKey::function_key(5), true, false, false, false}, "ctrl+f5"},
        {"ctrl++space", {space, true, false, false, false}, "ctrl+space"},
        {"+ctrl+space+", {space, true, false, false, false}, "ctrl+space"},
        {"ctrl+ctrl+space", {space, true, false, false, false}, "ctrl+space"},
        {" SHIFT +opt+option+ENTER",
         {ChordKey::named(Kind::Enter), false, true, true, false},
         "alt+shift+enter"},
        {"super+alt+ctrl+shift+Return",
         {ChordKey::named(Kind::Enter), true, true, true, true},
         "ctrl+alt+shift+super+enter"},
        {"alt+tab", {ChordKey::named(Kind::Tab), false, true, false, false}, "alt+tab"},
        {"ctrl+esc", {ChordKey::named(Kind::Escape), true, false, false, false}, "ctrl+escape"},
        {"ctrl+Backspace",
         {ChordKey::named(Kind::Backspace), true, false, false, false},
         "ctrl+backspace"},
        {"ctrl+\xC3\x89",
         {ChordKey::character_key(U'\u00E9'), true, false, false, false},
         "ctrl+\xC3\xA9"},
        {"ctrl+\xC2\xA0q\xC2\xA0",
         {ChordKey::character_key(U'q'), true, false, false, false},
         "ctrl+q"},
    };
    for (const auto& c : cases) {
        auto chord = parse_chord(c.input);
        // Must be an ASSERT, since the lines below dereference the result. It ends the whole test,
        // so later rows are not tried.
        ASSERT_TRUE(chord) << c.input << ": " << chord.error().format_line();
        EXPECT_EQ(*chord, c.chord) << c.input;
        std::string printed = format_chord(*chord);
        EXPECT_EQ(printed, c.printed) << c.input;
        // The round trip: whatever spelling came in, the printed one must give an equal chord.
        auto again = parse_chord(printed);
        ASSERT_TRUE(again) << printed;
        EXPECT_EQ(*again, *chord) << printed;
    }
}

TEST(Chord, EachFaultHasItsMessage) {
    struct Case {
        std::string input, message;
    };
    // The order of the checks shows in the messages: an empty text lacks a key before it lacks a
    // modifier. Complaints about the whole hotkey repeat the input untouched, blanks included,
    // while those about one key quote the lower-cased piece, so "alt+PgUp" names "pgup". Numbers
    // outside 1 to 24 are out of range as far as f255 here, yet f300 is an unknown key.
    const Case cases[] = {
        {"space", "hotkey needs at least one modifier: space"},
        {" F5 ", "hotkey needs at least one modifier:  F5 "},
        {"ctrl+shift", "hotkey has no key: ctrl+shift"},
        {"", "hotkey has no key: "},
        {" + + ", "hotkey has no key:  + + "},
        {"ctrl+a+b", "hotkey has more than one key: ctrl+a+b"},
        {"ctrl+a+PgUp", "hotkey has more than one key: ctrl+a+PgUp"},  // the second key is not read
        {"ctrl+f0", "function key out of range: f0"},
        {"ctrl+F25", "function key out of range: f25"},
        {"ctrl+f255", "function key out of range: f255"},
        {"ctrl+f300", "unknown key f300"},
        {"ctrl+fx", "unknown key fx"},
        {"ctrl+f-1", "unknown key f-1"},
        {"ctrl+function", "unknown key function"},
        {"alt+PgUp", "unknown key pgup"},
        {"PgUp+ctrl+a+b", "unknown key pgup"},       // the first failing piece decides
        {"ctrl+\xC4\xB0", "unknown key i\xCC\x87"},  // lower-cases to two characters
        {"ctrl+\xFF", "unknown key \xFF"},
    };
    for (const auto& c : cases) {
        auto chord = parse_chord(c.input);
        // error() may be read only when parsing failed, so a text accepted by mistake ends the
        // test here.
        ASSERT_FALSE(chord) << c.input;
        EXPECT_EQ(chord.error().format_line(), c.message) << c.input;
    }
}

}  // namespace
}  // namespace parlow
