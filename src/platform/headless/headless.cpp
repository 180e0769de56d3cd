/*
 * Answers for every facility without a desktop behind it: harmless objects where the interface
 * needs one, and failures with a reason for the tray icon, the overlay and the paste tools.
 * headless_parts only sets up the factories, and a caller may replace some of them before
 * composing a desktop.
 */
#include "platform/headless/headless.hpp"

namespace parlow::platform {
namespace {

class NoHotkeys : public HotkeySource {
  public:
    explicit NoHotkeys(std::string why) : why_(std::move(why)) {}
    HotkeyGrant grab(std::span<const HotkeyRequest> requests) override {
        // One false per request, so the flags still match the requests by position.
        return {std::vector<bool>(requests.size(), false), why_};
    }
    // Returns at once instead of blocking, so stop() has no wait to end.
    std::optional<int> next_press() override { return std::nullopt; }
    void stop() override {}

  private:
    std::string why_;
};

class DroppedNotices : public Notifier {
  public:
    void show(std::string_view, std::string_view) override {}
};

class MemoryClipboard : public Clipboard {
  public:
    // Nothing until the first set_text; an empty text set later comes back as an empty string, not
    // as nothing.
    Result<std::optional<std::string>> text() override { return text_; }
    Result<void> set_text(std::string_view text) override {
        text_ = std::string(text);
        return {};
    }

  private:
    std::optional<std::string> text_;
};

class OneWindow : public WindowTracker {
  public:
    explicit OneWindow(std::string unreadable) : unreadable_(std::move(unreadable)) {}
    // The same id each time, so two readings compare equal and no focus change shows.
    std::optional<WindowId> foreground() override { return WindowId{1}; }
    std::optional<std::string> unreadable() const override { return unreadable_; }

  private:
    std::string unreadable_;
};

}  // namespace

DesktopParts headless_parts(std::string session) {
    std::string why = session == "none"
                          ? "this session has no desktop"
                          : "no desktop backend is built in for this " + session + " session";
    DesktopParts parts;
    // `session` must not be read after this move: `why` is built before it, and the choice below
    // reads parts.session.
    parts.session = std::move(session);
    parts.hotkeys = [why] { return std::make_unique<NoHotkeys>(why); };
    parts.tray_icon = []() -> Result<std::unique_ptr<TrayIcon>> {
        return fail("the shell refused the notification-area icon");
    };
    parts.overlay = []() -> Result<std::unique_ptr<OverlaySurface>> {
        return fail("could not create the overlay window");
    };
    parts.notifier = [] { return std::make_shared<DroppedNotices>(); };
    parts.clipboard = [] { return std::make_unique<MemoryClipboard>(); };
    parts.clipboard_name = "in memory, not shared with the desktop";
    // A Wayland session's tools paste into whatever window is in front.
    std::string unreadable = parts.session == "wayland"
                                 ? "a focus change during the decode is not noticed"
                                 : "transcripts are copied, not pasted";
    parts.windows = [unreadable] { return std::make_unique<OneWindow>(unreadable); };
    for (auto& tool : parts.paste_tools) {
        // All four share one reason, which choose_paste_tool then reports once.
        tool = [why]() -> Result<std::unique_ptr<PasteKeystroke>> { return fail(why); };
    }
    return parts;
}

}  // namespace parlow::platform
