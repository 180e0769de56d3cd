#pragma once

#include <optional>
#include <string>

#include "settings/core/tab.hpp"

// The page the window opens on or switches to: a request file that the
// daemon's tray leaves behind, and the variable it starts the window with.
namespace parlow::settings {

// Reads and removes the settings-request file; its trimmed text "settings",
// "text" or "history" names a page, anything else nothing.
std::optional<Tab> read_settings_request();

// START_PANE under the current prefix, else the legacy one, unchanged; a value
// that is not valid UTF-8 gives nothing.
std::optional<std::string> read_start_pane_env();

// The request file first, then START_PANE (exactly "text" or "history"), else Dictation.
Tab start_page();

}  // namespace parlow::settings
