#include "platform/x11/session.hpp"

#include "config/log.hpp"
#include "platform/x11/active_window.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/hotkeys.hpp"
#include "platform/x11/overlay_window.hpp"
#include "platform/x11/paste.hpp"
#include "platform/x11/selection.hpp"

namespace parlow::platform::x11 {

Result<void> server_answers() {
    PV_TRY(open_display());
    return {};
}

void serve_hotkeys(DesktopParts& parts) {
    parts.hotkeys = open_hotkeys;
}

void serve_clipboard(DesktopParts& parts) {
    parts.clipboard = [in_memory = parts.clipboard]() -> std::unique_ptr<Clipboard> {
        auto clipboard = open_clipboard();
        if (!clipboard) {
            log_line("clipboard: " + clipboard.error().format_line() +
                     "; the clipboard is kept in memory");
            return in_memory();
        }
        return std::move(*clipboard);
    };
    parts.clipboard_name = "X11 CLIPBOARD";
}

void serve_windows(DesktopParts& parts) {
    parts.windows = open_window_tracker;
}

void serve_paste(DesktopParts& parts, bool wayland) {
    parts.paste_tool(PasteTool::XTest) = [wayland] { return open_xtest_paste(wayland); };
}

void serve_overlay(DesktopParts& parts) {
    parts.overlay = open_overlay;
}

}  // namespace parlow::platform::x11
