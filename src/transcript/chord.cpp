/*
 * Turns hotkey text into a Chord and back. parse_chord cuts the text at each "+", trims and
 * lower-cases the pieces, offers each to set_modifier first and hands what that declines to
 * parse_key, so modifiers and key may come in any order. A chord comes out only with exactly one
 * key and at least one modifier. format_chord prints from the Chord alone, in names the parser
 * accepts.
 */
#include "transcript/chord.hpp"

#include <string>

#include "core/decimal.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

// Sets the modifier a word names; false when the word names none.
bool set_modifier(Chord& chord, std::string_view word) {
    if (word == "ctrl" || word == "control") {
        chord.ctrl = true;
    } else if (word == "alt" || word == "opt" || word == "option") {
        chord.alt = true;
    } else if (word == "shift") {
        chord.shift = true;
    } else if (word == "win" || word == "super" || word == "meta" || word == "cmd" ||
               word == "command") {
        chord.win = true;
    } else {
        return false;
    }
    return true;
}

Result<ChordKey> parse_key(const std::string& piece) {
    using Kind = ChordKey::Kind;
    if (piece == "space" || piece == "spacebar") {
        return ChordKey::named(Kind::Space);
    }
    if (piece == "enter" || piece == "return") {
        return ChordKey::named(Kind::Enter);
    }
    if (piece == "tab") {
        return ChordKey::named(Kind::Tab);
    }
    if (piece == "esc" || piece == "escape") {
        return ChordKey::named(Kind::Escape);
    }
    if (piece == "backspace") {
        return ChordKey::named(Kind::Backspace);
    }
    // A lone "f" is left for the character case below. With a number after it, "f5" is function
    // key 5, "f0" and "f25" are out of range, and "f256" is an unknown key.
    if (piece.size() > 1 && piece.front() == 'f') {
        auto number = parse_decimal(std::string_view(piece).substr(1));
        if (!number || *number > 255) {
            return fail("unknown key " + piece);
        }
        if (*number == 0 || *number > 24) {
            return fail("function key out of range: " + piece);
        }
        return ChordKey::function_key(static_cast<uint8_t>(*number));
    }
    // Code points are counted, not bytes, so a letter such as "é", two bytes in UTF-8, can be a
    // key.
    if (is_valid_utf8(piece) && count_code_points(piece) == 1) {
        size_t pos = 0;
        return ChordKey::character_key(next_code_point(piece, pos));
    }
    return fail("unknown key " + piece);
}

}  // namespace

Result<Chord> parse_chord(std::string_view text) {
    Chord chord;
    bool has_key = false;
    std::string_view rest = text;
    while (true) {
        size_t plus = rest.find('+');
        // At the last piece plus is npos, and substr then takes all that is left. Empty pieces are
        // skipped, so "ctrl++a" reads as "ctrl+a" and "+" itself cannot be a key.
        std::string piece = lowercase(trim(rest.substr(0, plus)));
        if (!piece.empty() && !set_modifier(chord, piece)) {
            // A second key is refused even when it repeats the first; a repeated modifier just
            // sets its flag again.
            if (has_key) {
                return fail("hotkey has more than one key: " + std::string(text));
            }
            chord.key = PV_TRY(parse_key(piece));
            has_key = true;
        }
        if (plus == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(plus + 1);
    }
    if (!has_key) {
        return fail("hotkey has no key: " + std::string(text));
    }
    if (!chord.ctrl && !chord.alt && !chord.shift && !chord.win) {
        return fail("hotkey needs at least one modifier: " + std::string(text));
    }
    return chord;
}

std::string format_chord(const Chord& chord) {
    std::string out;
    auto part = [&](std::string_view name) {
        if (!out.empty()) {
            out += '+';
        }
        out += name;
    };
    // The order is fixed here, so "Shift+Ctrl+A" prints as "ctrl+shift+a".
    if (chord.ctrl) {
        part("ctrl");
    }
    if (chord.alt) {
        part("alt");
    }
    if (chord.shift) {
        part("shift");
    }
    if (chord.win) {
        part("super");
    }
    using Kind = ChordKey::Kind;
    switch (chord.key.kind) {
        case Kind::Space:
            part("space");
            break;
        case Kind::Enter:
            part("enter");
            break;
        case Kind::Tab:
            part("tab");
            break;
        case Kind::Escape:
            part("escape");
            break;
        case Kind::Backspace:
            part("backspace");
            break;
        case Kind::Function:
            // to_string widens the uint8_t to an int, so 5 prints as "f5" and not as a raw byte.
            part("f" + std::to_string(chord.key.function));
            break;
        case Kind::Character: {
            std::string c;
            append_utf8(c, chord.key.character);
            part(c);
            break;
        }
    }
    return out;
}

}  // namespace parlow
