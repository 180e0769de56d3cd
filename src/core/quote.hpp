#pragma once

#include <string>
#include <string_view>

namespace parlow {

// The text in double quotes, with quotes, backslashes, tab, CR, LF and NUL
// escaped, and every other control, invisible or combining character written
// as \u{hex}, so a message shows exactly which bytes arrived. Ill-formed
// UTF-8 shows as U+FFFD.
std::string quote_text(std::string_view text);

}  // namespace parlow
