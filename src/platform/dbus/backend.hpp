#pragma once

#include "platform/compose.hpp"

namespace parlow::platform::dbus {

// Gives the session's tray icon and notices to the session bus.
void serve_tray_and_notices(DesktopParts& parts);

}  // namespace parlow::platform::dbus
