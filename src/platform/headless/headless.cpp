#include "platform/headless/headless.hpp"

namespace parlow::platform {
namespace {

class NoHotkeys : public HotkeySource {
  public:
    bool grab(int, const Chord&) override { return false; }
    std::optional<int> next_press() override { return std::nullopt; }
};

class MemoryClipboard : public Clipboard {
  public:
    Result<std::optional<std::string>> text() override { return text_; }
    Result<void> set_text(std::string_view text) override {
        text_ = std::string(text);
        return {};
    }

  private:
    std::optional<std::string> text_;
};

class NoPaste : public PasteKeystroke {
  public:
    Result<PasteOutcome> paste(PasteMode, WindowId) override { return PasteOutcome::NoPasteTool; }
};

class OneWindow : public WindowTracker {
  public:
    std::optional<WindowId> foreground() override { return WindowId{1}; }
};

class HeadlessDesktop : public Desktop {
  public:
    std::unique_ptr<HotkeySource> hotkeys() override { return std::make_unique<NoHotkeys>(); }
    Result<std::unique_ptr<TrayIcon>> add_tray_icon() override {
        return fail("the shell refused the notification-area icon");
    }
    Result<std::unique_ptr<OverlaySurface>> create_overlay() override {
        return fail("could not create the overlay window");
    }
    Clipboard& clipboard() override { return clipboard_; }
    PasteKeystroke& keystroke() override { return keystroke_; }
    WindowTracker& windows() override { return windows_; }

  private:
    MemoryClipboard clipboard_;
    NoPaste keystroke_;
    OneWindow windows_;
};

}  // namespace

std::shared_ptr<Desktop> headless_desktop() {
    return std::make_shared<HeadlessDesktop>();
}

}  // namespace parlow::platform
