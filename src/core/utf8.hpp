#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlow {

// Length in bytes of the longest valid UTF-8 prefix of `text`.
size_t utf8_valid_up_to(std::string_view text);

inline bool is_valid_utf8(std::string_view text) {
    return utf8_valid_up_to(text) == text.size();
}

// Valid UTF-8 with each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Appends the UTF-8 encoding of one code point (a surrogate or a value past
// U+10FFFF is written as U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// Decodes the code point at `pos` of valid UTF-8 text and moves `pos` past it.
// Invalid bytes decode as U+FFFD one byte at a time.
char32_t next_code_point(std::string_view text, size_t& pos);

// Number of code points in UTF-8 text, each invalid byte counted as one
// (as next_code_point reads them).
size_t count_code_points(std::string_view text);

}  // namespace parlow
