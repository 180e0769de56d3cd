#pragma once

#include <string>
#include <string_view>

// Unicode character data and case mapping from ICU, always with the root
// locale so results never depend on the user's language settings.
namespace parlow {

// Default full lower-case mapping of UTF-8 text (final sigma included).
// Ill-formed bytes are copied unchanged.
std::string lowercase(std::string_view text);

// Default full upper-case mapping of UTF-8 text ("ß" becomes "SS").
// Ill-formed bytes are copied unchanged.
std::string uppercase(std::string_view text);

// True when lower-casing each character on its own keeps its UTF-8 length,
// so positions in `lowercase(text)` are positions in `text` (false for
// U+0130, U+212A, U+212B and a few others).
bool lowercase_keeps_lengths(std::string_view text);

namespace detail {
bool is_alphabetic_slow(char32_t c);
bool is_numeric_slow(char32_t c);
bool is_white_space_slow(char32_t c);
}  // namespace detail

// The ASCII answers are inline: the rule passes ask for every character.
inline bool is_alphabetic(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return detail::is_alphabetic_slow(c);
}

// General category Nd, Nl or No.
inline bool is_numeric(char32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    return detail::is_numeric_slow(c);
}

inline bool is_alphanumeric(char32_t c) {
    return is_alphabetic(c) || is_numeric(c);
}

inline bool is_white_space(char32_t c) {
    if (c < 0x80) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    return detail::is_white_space_slow(c);
}

// Whether the texts are equal with ASCII letters compared regardless of
// case; every other byte must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without White_Space characters at the ends named.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace parlow
