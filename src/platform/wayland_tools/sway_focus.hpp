#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/paste_chord.hpp"

// sway tells which window has the keyboard focus (its IPC, through swaymsg);
// other Wayland compositors tell no client.
namespace parlow::platform::wayland_tools {

// swaymsg's limit: it is asked before every paste.
inline constexpr std::chrono::milliseconds kFocusTimeout{500};

// What the focused window calls itself: a native window's app_id (in both
// fields), or an XWayland window's WM_CLASS instance and class.
struct FocusedWindow {
    std::string instance;
    std::string wm_class;
};

// The focused window of a tree as `swaymsg -t get_tree` prints it; nothing
// when the focus is on no window (an empty workspace).
Result<std::optional<FocusedWindow>> focused_in_tree(std::string_view tree);

// The chord of the window that has the focus; nothing where the compositor
// cannot be asked (not sway, swaymsg missing, no answer in time).
std::optional<PasteChord> focused_chord();

}  // namespace parlow::platform::wayland_tools
