#pragma once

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

// Asks for the settings window on `page` ("settings", "text" or "history"):
// the page goes into the settings-request file, and the settings program
// beside this one is started with it in PARLOW_VOICE_START_PANE.
void open_settings(std::string_view page);
// The same with the settings program given; an empty path means it cannot be found.
void open_settings_with(const fs::path& program, std::string_view page);

}  // namespace parlow
