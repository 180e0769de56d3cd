#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/fs.hpp"
#include "daemon/events.hpp"
#include "daemon/stops.hpp"
#include "platform/desktop.hpp"
#include "transcript/chord.hpp"

namespace parlow {

inline constexpr std::string_view kSettingsProgram = "parlow-voice-settings";

// The icon's tooltip: the chord the hotkey thread holds, or, when it holds
// none, the command to bind instead; before the hotkeys are reported it
// names no chord.
std::string tray_tip(std::optional<Chord> dictation_held, std::optional<Chord> streaming_held,
                     bool reported);

// The tooltip between the hotkey thread, which learns what it says, and the
// tray thread's icon, whichever comes first.
class TrayTip {
  public:
    TrayTip();
    void set(std::string tip);
    // The icon shows the tip from now on, until detach().
    void attach(platform::TrayIcon& icon);
    void detach();

  private:
    std::mutex mutex_;
    std::string tip_;
    platform::TrayIcon* icon_ = nullptr;
};

// Body of the tray thread: the notification-area icon and its menu, until the
// user quits from it, the icon is gone for good or `stops` stops it.
void tray_thread(platform::Desktop& desktop, Sender<DaemonEvent> events, TrayTip& tip,
                 StopHandles& stops);

// How long a settings program counts as starting while it runs: clicks
// meanwhile are folded into it. After that it is the window, and the next
// click's program hands over to it through its single instance.
inline constexpr std::chrono::seconds kSettingsStartTime{5};

// The settings program the tray started last, while it may still be starting.
class SettingsLaunch {
  public:
    bool starting() const;
    // Called just before a start; gives the callback that marks its end.
    std::function<void()> started();

  private:
    std::shared_ptr<std::atomic<bool>> running_;
    std::chrono::steady_clock::time_point started_at_;
};

// Asks for the settings window on `page` ("settings", "text" or "history"):
// the page goes into the settings-request file, and the settings program
// beside this one is started with it in PARLOW_VOICE_START_PANE, unless the
// one `launch` started is still starting: it reads the new page itself.
void open_settings(std::string_view page, SettingsLaunch& launch);
// The same with the settings program given; an empty path means it cannot be found.
void open_settings_with(const fs::path& program, std::string_view page, SettingsLaunch& launch);

}  // namespace parlow
