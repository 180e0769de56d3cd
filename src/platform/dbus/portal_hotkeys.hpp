#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/compose.hpp"
#include "platform/desktop.hpp"

// System-wide hotkeys on a Wayland desktop, through the desktop portal's
// global-shortcuts interface on the session bus.
namespace parlow::platform::dbus {

// How long the portal may take over each step of binding (it may ask the user).
inline constexpr std::chrono::milliseconds kPortalAnswerLimit = std::chrono::seconds(30);

// The shortcuts are bound by grab(), which says why none are held when the
// session bus cannot be reached.
std::unique_ptr<HotkeySource> open_portal_hotkeys(
    std::chrono::milliseconds answer_limit = kPortalAnswerLimit);

// Gives the session's hotkeys to the portal.
void serve_hotkeys(DesktopParts& parts);

// Waits until no shortcut of the portal's is held down, `limit` at most;
// false when one still is. Any thread: the paste asks it.
bool wait_for_shortcuts_released(std::chrono::milliseconds limit);

// The chord as a preferred trigger: "CTRL+SHIFT+space", "ALT+F9", "LOGO+U00E4".
std::string portal_trigger(const Chord& chord);

}  // namespace parlow::platform::dbus
