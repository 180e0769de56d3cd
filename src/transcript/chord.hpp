#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace parlow {

// The one non-modifier key of a hotkey.
struct ChordKey {
    enum class Kind { Space, Enter, Tab, Escape, Backspace, Function, Character };

    Kind kind = Kind::Space;
    uint8_t function = 0;    // 1 to 24; only for Kind::Function
    char32_t character = 0;  // held lower-cased; only for Kind::Character

    static ChordKey named(Kind kind) { return {kind, 0, 0}; }
    static ChordKey function_key(uint8_t number) { return {Kind::Function, number, 0}; }
    static ChordKey character_key(char32_t c) { return {Kind::Character, 0, c}; }

    bool operator==(const ChordKey&) const = default;
};

// A hotkey: modifiers that must be held plus one key.
struct Chord {
    ChordKey key;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;

    bool operator==(const Chord&) const = default;
};

// Parses text such as "ctrl+shift+space"; a failure is one line that names
// the fault and the text.
Result<Chord> parse_chord(std::string_view text);

// The fixed printed form ("shift+super+f5"), which parses back to the same chord.
std::string format_chord(const Chord& chord);

}  // namespace parlow
