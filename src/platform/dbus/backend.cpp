/*
 * Sets the session's tray icon and notifier factories; neither is run here, only stored in the
 * parts.
 */
#include "platform/dbus/backend.hpp"

#include "platform/dbus/notifications.hpp"
#include "platform/dbus/status_notifier.hpp"

namespace parlow::platform::dbus {

void serve_tray_and_notices(DesktopParts& parts) {
    parts.tray_icon = add_status_notifier_item;
    parts.notifier = start_notifications;
}

}  // namespace parlow::platform::dbus
