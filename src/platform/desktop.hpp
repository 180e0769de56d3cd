#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chord.hpp"
#include "config.hpp"
#include "core/error.hpp"

// The desktop as the daemon sees it: global hotkeys, the notification-area
// icon with its notices, the recording overlay, the clipboard, the paste
// keystroke and the window in front. One backend serves a session.
namespace parlow::platform {

// A top-level window, compared only for being the same one.
struct WindowId {
    uint64_t value = 0;

    bool operator==(const WindowId&) const = default;
};

class WindowTracker {
  public:
    virtual ~WindowTracker() = default;
    // The window in front; nothing when it cannot be read.
    virtual std::optional<WindowId> foreground() = 0;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The clipboard's text; nothing when it holds none.
    virtual Result<std::optional<std::string>> text() = 0;
    virtual Result<void> set_text(std::string_view text) = 0;
};

enum class PasteOutcome { Pasted, NoPasteTool };

class PasteKeystroke {
  public:
    virtual ~PasteKeystroke() = default;
    // Types the paste chord into the focused window with the mode's tool;
    // NoPasteTool when no tool of that mode works in this session.
    virtual Result<PasteOutcome> paste(PasteMode mode, WindowId target) = 0;
};

// Balloon notices on the notification-area icon. Never blocks or fails.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void show(std::string_view title, std::string_view body) = 0;
};

class HotkeySource {
  public:
    virtual ~HotkeySource() = default;
    // Holds the chord system-wide under `id`; false when it is taken or refused.
    virtual bool grab(int id, const Chord& chord) = 0;
    // Blocks until a held chord is pressed and gives its id; nothing once the
    // source can deliver no more presses.
    virtual std::optional<int> next_press() = 0;
};

enum class TrayCommand { OpenSettings, RecentTranscripts, ToggleDictation, Quit };

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // Shows notices on this icon while it exists.
    virtual std::shared_ptr<Notifier> notifier() = 0;
    // Blocks until the user picks something; nothing once the icon is gone.
    virtual std::optional<TrayCommand> next_command() = 0;
};

// What the overlay panel shows.
struct OverlayPaint {
    float level = 0;  // the meter, 0 to 1
    float seconds = 0;
    bool streaming = false;
};

class OverlaySurface {
  public:
    virtual ~OverlaySurface() = default;
    // Handles the window's waiting events without blocking.
    virtual void pump() = 0;
    // Places the panel in the top-right corner of the work area the user is
    // working in and shows it without taking the focus.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void paint(const OverlayPaint& paint) = 0;
};

class Desktop {
  public:
    virtual ~Desktop() = default;
    virtual std::unique_ptr<HotkeySource> hotkeys() = 0;
    // Failures are worded for the "tray: " and "overlay: " reports.
    virtual Result<std::unique_ptr<TrayIcon>> add_tray_icon() = 0;
    virtual Result<std::unique_ptr<OverlaySurface>> create_overlay() = 0;
    // Used by the daemon's main thread only.
    virtual Clipboard& clipboard() = 0;
    virtual PasteKeystroke& keystroke() = 0;
    virtual WindowTracker& windows() = 0;
};

// The backend for this session.
std::shared_ptr<Desktop> open_desktop();

// What this session is and which facilities its backend delivers with, as the
// diagnosis names them.
struct SessionFacilities {
    std::string session;    // "x11", "wayland" or "none"
    std::string clipboard;  // the clipboard the daemon writes to
    std::string paste;      // what types the paste chord
};

SessionFacilities session_facilities();

}  // namespace parlow::platform
