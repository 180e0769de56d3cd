#pragma once

#include <memory>
#include <string_view>

#include "core/channel.hpp"
#include "core/fs.hpp"
#include "daemon/events.hpp"
#include "daemon/stops.hpp"
#include "platform/desktop.hpp"

namespace parlow {

inline constexpr std::string_view kSettingsProgram = "parlow-voice-settings";

// Body of the tray thread: the notification-area icon and its menu, until the
// user quits from it, the icon is gone for good or `stops` stops it.
void tray_thread(platform::Desktop& desktop, Sender<DaemonEvent> events, StopHandles& stops);

// Asks for the settings window on `page` ("settings", "text" or "history"):
// the page goes into the settings-request file, and the settings program
// beside this one is started with it in PARLOW_VOICE_START_PANE.
void open_settings(std::string_view page);
// The same with the settings program given; an empty path means it cannot be found.
void open_settings_with(const fs::path& program, std::string_view page);

}  // namespace parlow
