#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.hpp"

namespace parlow::platform {

// How each facility of a session is made: one backend's factory per facility,
// so that backends serving different facilities combine in one session. A
// factory runs when its facility is first asked for, on the thread that will
// use what it makes.
struct DesktopParts {
    std::string session;
    std::function<std::unique_ptr<HotkeySource>()> hotkeys;
    std::function<Result<std::unique_ptr<TrayIcon>>()> tray_icon;
    std::function<Result<std::unique_ptr<OverlaySurface>>()> overlay;
    // Made once; the notifier is then shared by every thread.
    std::function<std::shared_ptr<Notifier>()> notifier;
    // Made once each, on the main thread.
    std::function<std::unique_ptr<Clipboard>()> clipboard;
    std::string clipboard_name;
    std::function<std::unique_ptr<WindowTracker>()> windows;
    // Indexed by PasteTool; a tool that is made is kept, a refusal is asked again next time.
    std::array<std::function<Result<std::unique_ptr<PasteKeystroke>>()>, 4> paste_tools;

    auto& paste_tool(PasteTool tool) { return paste_tools[static_cast<size_t>(tool)]; }
};

std::shared_ptr<Desktop> compose_desktop(DesktopParts parts);

// A whole desktop of the headless backend's parts, in the session "none".
std::shared_ptr<Desktop> headless_desktop();

}  // namespace parlow::platform
