#include "platform/desktop.hpp"

#include <mutex>

#include "config/paths.hpp"
#include "core/process.hpp"
#include "platform/compose.hpp"
#include "platform/dbus/backend.hpp"
#include "platform/dbus/portal_hotkeys.hpp"
#include "platform/headless/headless.hpp"
#include "platform/wayland_tools/tools.hpp"
#include "platform/x11/session.hpp"

namespace parlow::platform {
namespace {

// The backends this build holds; a left-out one is only named in discarded
// branches below, so nothing of it needs to be linked.
#ifdef PARLOW_WITH_X11
constexpr bool with_x11 = true;
#else
constexpr bool with_x11 = false;
#endif
#ifdef PARLOW_WITH_WAYLAND_TOOLS
constexpr bool with_wayland_tools = true;
#else
constexpr bool with_wayland_tools = false;
#endif
#ifdef PARLOW_WITH_DBUS
constexpr bool with_dbus = true;
#else
constexpr bool with_dbus = false;
#endif

bool env_set(const char* name) {
    auto value = read_env(name);
    return value && !value->empty();
}

class ComposedDesktop : public Desktop {
  public:
    explicit ComposedDesktop(DesktopParts parts) : parts_(std::move(parts)) {}

    std::string_view session() const override { return parts_.session; }
    std::unique_ptr<HotkeySource> hotkeys() override { return parts_.hotkeys(); }
    Result<std::unique_ptr<TrayIcon>> add_tray_icon() override { return parts_.tray_icon(); }
    Result<std::unique_ptr<OverlaySurface>> create_overlay() override { return parts_.overlay(); }

    std::shared_ptr<Notifier> notifier() override {
        std::lock_guard lock(notifier_mutex_);
        if (!notifier_) {
            notifier_ = parts_.notifier();
        }
        return notifier_;
    }

    Clipboard& clipboard() override {
        if (!clipboard_) {
            clipboard_ = parts_.clipboard();
        }
        return *clipboard_;
    }
    std::string clipboard_name() override { return parts_.clipboard_name; }

    WindowTracker& windows() override {
        if (!windows_) {
            windows_ = parts_.windows();
        }
        return *windows_;
    }

    Result<PasteKeystroke*> paste_tool(PasteTool tool) override {
        auto& made = paste_tools_[static_cast<size_t>(tool)];
        if (!made) {
            made = PV_TRY(parts_.paste_tools[static_cast<size_t>(tool)]());
        }
        return made.get();
    }

  private:
    const DesktopParts parts_;
    std::mutex notifier_mutex_;
    std::shared_ptr<Notifier> notifier_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<WindowTracker> windows_;
    std::array<std::unique_ptr<PasteKeystroke>, 3> paste_tools_;
};

}  // namespace

std::string_view paste_tool_name(PasteTool tool) {
    switch (tool) {
        case PasteTool::XTest:
            return "XTest";
        case PasteTool::Wtype:
            return "wtype";
        case PasteTool::Ydotool:
            return "ydotool";
    }
    return "unknown";
}

std::shared_ptr<Desktop> compose_desktop(DesktopParts parts) {
    return std::make_shared<ComposedDesktop>(std::move(parts));
}

Result<ChosenPasteTool> choose_paste_tool(Desktop& desktop, PasteMode mode) {
    auto only = [&](PasteTool tool) -> Result<ChosenPasteTool> {
        return ChosenPasteTool{tool, PV_TRY(desktop.paste_tool(tool))};
    };
    switch (mode) {
        case PasteMode::None:
            return fail("pasting is off");
        case PasteMode::Wtype:
            return only(PasteTool::Wtype);
        case PasteMode::Ydotool:
            return only(PasteTool::Ydotool);
        case PasteMode::Auto:
            break;
    }
    std::string reasons;
    for (PasteTool tool : {PasteTool::XTest, PasteTool::Wtype, PasteTool::Ydotool}) {
        auto chosen = only(tool);
        if (chosen) {
            return chosen;
        }
        // Backends that share a cause give it once.
        std::string reason = chosen.error().format_line();
        if (reasons.find(reason) == std::string::npos) {
            reasons += (reasons.empty() ? "" : "; ") + reason;
        }
    }
    return fail("no paste tool: " + reasons);
}

std::shared_ptr<Desktop> headless_desktop() {
    return compose_desktop(headless_parts("none"));
}

// Each facility comes from the backend that serves it in this session; the
// headless backend fills every one first and a backend replaces the parts it
// serves, in one branch of its own below:
// - tray icon and notifier: D-Bus (StatusNotifierItem, Notifications), in an
//   X11 and a Wayland session alike;
// - hotkeys: X11 key grabs in an X11 session, the GlobalShortcuts portal in a
//   Wayland session;
// - clipboard, window tracking and the paste tools, per session: X11 (the
//   CLIPBOARD selection, _NET_ACTIVE_WINDOW, XTest) or the Wayland tools
//   (wl-copy/wl-paste, wtype, ydotool);
// - overlay: X11, also in a Wayland session through XWayland when DISPLAY is set.
// In a Wayland session the Wayland tools win where they are installed, and
// XWayland serves the clipboard or the paste chord where they are not; the
// window in front cannot be read there.
std::shared_ptr<Desktop> open_desktop() {
    bool wayland = env_set("WAYLAND_DISPLAY");
    bool x11 = false;
    if constexpr (with_x11) {
        x11 = env_set("DISPLAY") && x11::server_answers();
    }
    DesktopParts parts = headless_parts(wayland ? "wayland" : x11 ? "x11" : "none");
    if constexpr (with_x11) {
        if (x11) {
            x11::serve_overlay(parts);
        }
    }
    if (wayland) {
        if constexpr (with_dbus) {
            dbus::serve_hotkeys(parts);
        }
        bool clipboard_tools = false;
        if constexpr (with_wayland_tools) {
            clipboard_tools = wayland_tools::has_clipboard_tools();
            if (clipboard_tools) {
                wayland_tools::serve_clipboard(parts);
            }
            wayland_tools::serve_paste(parts, true);
        }
        if constexpr (with_x11) {
            if (x11 && !clipboard_tools) {
                x11::serve_clipboard(parts);
            }
        }
        bool paste_tools = with_wayland_tools && (find_in_path("wtype") || find_in_path("ydotool"));
        if constexpr (with_x11) {
            if (x11 && !paste_tools) {
                x11::serve_paste(parts);
            }
        }
        if (!x11 || paste_tools) {
            parts.paste_tool(PasteTool::XTest) = []() -> Result<std::unique_ptr<PasteKeystroke>> {
                return fail("XTest reaches only XWayland windows");
            };
        }
    } else if (x11) {
        if constexpr (with_x11) {
            x11::serve_hotkeys(parts);
            x11::serve_clipboard(parts);
            x11::serve_windows(parts);
            x11::serve_paste(parts);
        }
        if constexpr (with_wayland_tools) {
            wayland_tools::serve_paste(parts, false);
        }
    }
    if constexpr (with_dbus) {
        if (wayland || x11) {
            dbus::serve_tray_and_notices(parts);
        }
    }
    return compose_desktop(std::move(parts));
}

}  // namespace parlow::platform
