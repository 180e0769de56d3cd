#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

// How the daemon speaks to the user: notices through the desktop, always
// written to the log as well.
namespace parlow {

inline constexpr size_t kNoticeTitleUnits = 63;
inline constexpr size_t kNoticeBodyUnits = 255;

// The desktop's notifier, published once at daemon start whether or not a
// tray icon comes; nothing withdraws it.
void publish_notifier(std::shared_ptr<platform::Notifier> notifier);

// The longest start of the text that fits in `units` UTF-16 code units,
// never splitting a character.
std::string cut_to_utf16_units(std::string_view text, size_t units);

// Shows a notice through the published notifier; does nothing before one is published.
void show_notification(std::string_view title, std::string_view body);

// "title: body" in the log, then the notice.
void log_and_notify(std::string_view title, std::string_view body);

}  // namespace parlow
