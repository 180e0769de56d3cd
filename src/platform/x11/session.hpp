#pragma once

#include "platform/compose.hpp"

// The facilities an X server gives a session: global hotkeys, the CLIPBOARD
// selection, the window in front, the XTest paste chord and the recording
// overlay.
namespace parlow::platform::x11 {

// Whether the X server that DISPLAY names answers, or why not.
Result<void> server_answers();

// Hotkeys without a connection of their own are unavailable, and say why.
void serve_hotkeys(DesktopParts& parts);
// A clipboard that cannot be opened stays in memory, and the log says why.
void serve_clipboard(DesktopParts& parts);
void serve_windows(DesktopParts& parts);
// In a Wayland session XTest reaches XWayland windows only.
void serve_paste(DesktopParts& parts, bool wayland);
void serve_overlay(DesktopParts& parts);

}  // namespace parlow::platform::x11
