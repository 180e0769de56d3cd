#pragma once

#include <cstdint>

namespace parlow::settings {

// The page shown: "Dictation", "Text" or "History".
enum class Tab { Dictation, Text, History };

// The window's palette; System follows the desktop's preference.
enum class Appearance : uint8_t { Light = 0, Dark = 1, System = 2 };

}  // namespace parlow::settings
