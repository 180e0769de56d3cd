#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

// Notices as desktop notifications (org.freedesktop.Notifications), sent
// from a thread of their own on a connection of their own, so that show()
// never waits for the bus or the notification server.
namespace parlow::platform::dbus {

inline constexpr std::string_view kNotificationsName = "org.freedesktop.Notifications";
inline constexpr std::string_view kNotificationsPath = "/org/freedesktop/Notifications";

// Starts the sending thread; the bus is first reached when a notice comes.
std::shared_ptr<Notifier> start_notifications();

// The body as literal text for a server that reads bodies as markup.
std::string escape_body_markup(std::string_view text);

}  // namespace parlow::platform::dbus
