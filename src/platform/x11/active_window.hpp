#pragma once

#include <memory>

#include "platform/desktop.hpp"
#include "platform/x11/display.hpp"

// The window in front on an X server: the window manager's _NET_ACTIVE_WINDOW
// (where it publishes None, no window is in front),
// else the top-level window that holds the input focus.
namespace parlow::platform::x11 {

// The window in front as this connection sees it; 0 when there is none.
XWindow window_in_front(const XDisplay& display);

// Opens a connection of its own; without one (no server answering, or the
// server gone) no window can be read.
std::unique_ptr<WindowTracker> open_window_tracker();

}  // namespace parlow::platform::x11
