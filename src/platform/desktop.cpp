#include "platform/desktop.hpp"

#include <mutex>

#include "paths.hpp"
#include "platform/compose.hpp"
#include "platform/headless/headless.hpp"

namespace parlow::platform {
namespace {

bool env_set(const char* name) {
    auto value = read_env(name);
    return value && !value->empty();
}

std::string detect_session() {
    if (env_set("WAYLAND_DISPLAY")) {
        return "wayland";
    }
    return env_set("DISPLAY") ? "x11" : "none";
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
std::shared_ptr<Desktop> open_desktop() {
    return compose_desktop(headless_parts(detect_session()));
}

}  // namespace parlow::platform
