#pragma once

#include <string_view>
#include <vector>

namespace parlow {

// The lines of a text: split at line feeds, a carriage return just before a
// line feed dropped with it; a final line feed ends the last line rather
// than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace parlow
