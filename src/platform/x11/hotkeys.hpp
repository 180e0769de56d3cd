#pragma once

#include <memory>

#include "platform/desktop.hpp"

// System-wide hotkeys on an X server: passive key grabs on the root window,
// made on a connection of their own.
namespace parlow::platform::x11 {

// The grabs are made by grab(), which says why none are held when no
// connection could be opened.
std::unique_ptr<HotkeySource> open_hotkeys();

// The keysym of a chord's key (not its modifiers).
unsigned long chord_keysym(const ChordKey& key);

}  // namespace parlow::platform::x11
