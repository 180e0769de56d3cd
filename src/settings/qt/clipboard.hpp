#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace parlow::settings {

// The text without the line feeds and carriage returns at its end.
std::string_view without_trailing_line_breaks(std::string_view text);

// Puts the text, without its trailing line breaks, on the desktop's
// clipboard; the window keeps serving it while it stays open.
Result<void> set_clipboard_text(std::string_view text);

}  // namespace parlow::settings
