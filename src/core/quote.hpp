#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlow {

// The text in double quotes, with quotes, backslashes, tab, CR, LF and NUL
// escaped, and every other control, invisible or combining character written
// as \u{hex}, so a message shows exactly which bytes arrived. Ill-formed
// UTF-8 shows as U+FFFD.
std::string quote_text(std::string_view text);

// How much of what a peer sent a message may quote.
inline constexpr size_t kExcerptLimit = 200;

// The first `limit` code points of the text, followed by "\u2026" when there
// was more.
std::string excerpt(std::string_view text, size_t limit = kExcerptLimit);

// The first `limit` code points of the text, quoted as quote_text does, with
// "\u2026" after the closing quote when there was more.
std::string quote_excerpt(std::string_view text, size_t limit = kExcerptLimit);

}  // namespace parlow
