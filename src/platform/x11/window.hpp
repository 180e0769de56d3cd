#pragma once

#include <memory>

#include "platform/desktop.hpp"

// The window in front on an X server: the window manager's _NET_ACTIVE_WINDOW,
// else the top-level window that holds the input focus.
namespace parlow::platform::x11 {

// Opens a connection of its own; without one (no server answering, or the
// server gone) no window can be read.
std::unique_ptr<WindowTracker> open_window_tracker();

}  // namespace parlow::platform::x11
