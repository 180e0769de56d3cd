#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "platform/paste_chord.hpp"
#include "transcript/chord.hpp"

// The desktop as the daemon sees it, one facility at a time: global hotkeys,
// the notification-area icon, notices, the recording overlay, the clipboard,
// the paste keystroke and the window in front. Each facility comes from the
// backend that serves it in this session (X11, the Wayland tools, D-Bus, or
// none), and each says which thread may use it.
namespace parlow::platform {

// A top-level window, compared only for being the same one.
struct WindowId {
    uint64_t value = 0;

    bool operator==(const WindowId&) const = default;
};

// Main thread only.
class WindowTracker {
  public:
    virtual ~WindowTracker() = default;
    // The window in front; nothing when it cannot be read.
    virtual std::optional<WindowId> foreground() = 0;
    // What the user meets where this session cannot tell one window from
    // another (foreground() then gives one window that stands for all);
    // nothing where it can.
    virtual std::optional<std::string> unreadable() const { return std::nullopt; }
};

// Main thread only. The text stays served to other programs after set_text
// returns, for as long as nobody else takes the clipboard.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The clipboard's text; nothing when it holds none.
    virtual Result<std::optional<std::string>> text() = 0;
    virtual Result<void> set_text(std::string_view text) = 0;
    // set_text begun now; the call returned gives its answer, and comes
    // before any other use of the clipboard. One served by its own thread
    // hands the text over at once, so that the caller need not wait while
    // the thread takes the selection.
    virtual std::move_only_function<Result<void>()> begin_set_text(std::string_view text) {
        return [done = set_text(text)]() mutable { return std::move(done); };
    }
    // Whether set_text can take seconds (a tool run that hangs while the
    // desktop holds the clipboard), so that a caller who cannot wait that
    // long writes from another thread.
    virtual bool may_stall() const { return false; }
    // How many times another program has fetched our text since we set it;
    // nothing when this clipboard cannot tell (the restore then goes by time).
    virtual std::optional<uint64_t> fetches() { return std::nullopt; }
    // Until the next set_text, fetches() counts only the fetches that the
    // program showing `window` makes: another program's (a clipboard
    // manager's) are served but not counted. Where the clipboard cannot tell
    // who asked, every fetch counts.
    virtual void count_fetches_by(WindowId) {}
    // Serves our text as the primary selection too (for a window that pastes
    // that one), keeping the text it held until give_back_primary. A
    // clipboard without a primary selection has nothing to do.
    virtual Result<void> take_primary() { return {}; }
    // The primary selection holds its old text again, unless someone else
    // took it meanwhile. Fails when that could not be done now: the old text
    // is then still to be given back.
    virtual Result<void> give_back_primary() { return {}; }
    // Before the program ends: a clipboard manager that runs takes a copy of
    // the text we hold, so it outlives us. Waits a bounded time.
    virtual void hand_over() {}
};

enum class PasteTool { XTest, Wtype, Portal, Ydotool };

// "XTest", "wtype", "RemoteDesktop portal", "ydotool": as the doctor and the
// log name them.
std::string_view paste_tool_name(PasteTool tool);

// How long a paste waits for the user to let go of the hotkey's keys.
inline constexpr std::chrono::milliseconds kReleaseWait{5000};

// Main thread only.
class PasteKeystroke {
  public:
    virtual ~PasteKeystroke() = default;
    // Waits until none of the chords' keys is held, kReleaseWait at most;
    // false when one still is. A tool that cannot see the keys waits for none.
    virtual bool wait_for_release(std::span<const Chord>) { return true; }
    // Whether paste() goes ahead without waiting on the desktop: a tool the
    // desktop must first allow (the portal asks the user) is not until the
    // answer has come.
    virtual bool ready() { return true; }
    // Starts asking for that answer off the calling thread; `done` runs on
    // another thread once ready() holds (at once when it holds already).
    // Asked again meanwhile, it only adds `done`.
    virtual void prepare(std::function<void()> done) { done(); }
    // The chord `target` pastes with (Ctrl+V, or what a terminal
    // understands); nothing when this tool's session cannot tell which
    // window that is.
    virtual std::optional<PasteChord> chord_for(WindowId) { return PasteChord::CtrlV; }
    // Types `chord` into the window that has the keyboard focus, which is
    // `target`. The modifiers are never left held, on any path.
    virtual Result<void> paste(WindowId target, PasteChord chord) = 0;
};

// Any thread; never blocks and never fails: a notice that cannot be shown is
// dropped (the caller has logged it already).
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void show(std::string_view title, std::string_view body) = 0;
};

struct HotkeyRequest {
    int id = 0;
    Chord chord;
    // What the chord does, for desktops that list the shortcuts they hold.
    std::string description;
};

struct HotkeyGrant {
    // One flag per request, in the requests' order: whether that chord is held.
    std::vector<bool> held;
    // Why none could be held when the cause is the session, not the chords
    // ("this desktop offers no global shortcuts").
    std::optional<std::string> why;
};

// The hotkey thread only, but stop() from any thread.
class HotkeySource {
  public:
    virtual ~HotkeySource() = default;
    // Holds the chords system-wide. A chord that another program holds, that
    // the session refuses, or that the layout cannot type is not held.
    virtual HotkeyGrant grab(std::span<const HotkeyRequest> requests) = 0;
    // Blocks until a held chord is pressed (once per press, however long it
    // is held) and gives its id; nothing after stop() or once the source can
    // deliver no more presses.
    virtual std::optional<int> next_press() = 0;
    // Why no more presses come, once next_press() gave nothing because the
    // session took the chords away ("the X server went away"); nothing after
    // stop().
    virtual std::optional<std::string> lost() const { return std::nullopt; }
    virtual void stop() = 0;
};

enum class TrayCommand { OpenSettings, RecentTranscripts, ToggleDictation, Quit };
// The notification area now shows the icon (at first, or again after the
// panel came back), or refused it (none there, or it said no).
struct TrayShown {};
struct TrayRefused {};
using TrayEvent = std::variant<TrayCommand, TrayShown, TrayRefused>;

// The tray thread only, but stop() from any thread.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // Blocks until something happens to the icon; nothing after stop() or
    // once the icon is gone for good (the bus went away).
    virtual std::optional<TrayEvent> next_event() = 0;
    // Any thread: the icon's tooltip from now on, shown by the panel when it
    // next asks.
    virtual void set_tip(std::string tip) = 0;
    virtual void stop() = 0;
};

// What the overlay panel shows.
struct OverlayPaint {
    float level = 0;  // the meter, 0 to 1
    float seconds = 0;
    bool streaming = false;
};

// The overlay thread only, but stop() from any thread.
class OverlaySurface {
  public:
    virtual ~OverlaySurface() = default;
    // Places the panel in the top-right corner of the work area of the
    // monitor that holds the window in front, and shows it without taking the
    // focus.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void paint(const OverlayPaint& paint) = 0;
    // Handles the window's events until `deadline` (time_point::max() for
    // none) or a wake(), sleeping in between; false after stop() or once the
    // display is gone.
    virtual bool wait_until(std::chrono::steady_clock::time_point deadline) = 0;
    // Ends the wait that runs now, or else the next one, early. Any thread.
    virtual void wake() = 0;
    virtual void stop() = 0;
};

// The facilities of this session. Connections are opened when a facility is
// first asked for, by the thread that will use it, so that reading one of
// them (the doctor) starts nothing else.
class Desktop {
  public:
    virtual ~Desktop() = default;
    // "x11", "wayland" or "none".
    virtual std::string_view session() const = 0;

    // For the hotkey thread.
    virtual std::unique_ptr<HotkeySource> hotkeys() = 0;
    // For the tray thread. Failures are worded for the "tray: " report.
    virtual Result<std::unique_ptr<TrayIcon>> add_tray_icon() = 0;
    // For the overlay thread. Failures are worded for the "overlay: " report.
    virtual Result<std::unique_ptr<OverlaySurface>> create_overlay() = 0;
    // Any thread.
    virtual std::shared_ptr<Notifier> notifier() = 0;

    // Main thread only.
    virtual Clipboard& clipboard() = 0;
    // What serves the clipboard, for the doctor: "X11 CLIPBOARD", "wl-copy",
    // "in memory, not shared with the desktop".
    virtual std::string clipboard_name() = 0;
    virtual WindowTracker& windows() = 0;
    // The tool, or why this session cannot use it ("wtype is not installed").
    virtual Result<PasteKeystroke*> paste_tool(PasteTool tool) = 0;
};

// The backends for this session, chosen from the environment.
std::shared_ptr<Desktop> open_desktop();

struct ChosenPasteTool {
    PasteTool tool;
    PasteKeystroke* keystroke;
    // Why "auto" did not take the tools it tried first ("wtype: ..."), or "".
    std::string passed_over = {};
};

// The tool that types the paste chord in this mode, or why there is none:
// "auto" takes XTest, else wtype, else the desktop portal's remote desktop,
// else ydotool (in a Wayland session XTest, for XWayland windows, comes after
// the portal); "wtype" and "ydotool" take
// only that tool; "none" types nothing.
Result<ChosenPasteTool> choose_paste_tool(Desktop& desktop, PasteMode mode);

}  // namespace parlow::platform
