#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/desktop.hpp"

// The notification-area icon as a StatusNotifierItem: its own connection to
// the session bus, its menu, and its registration with the panel's
// StatusNotifierWatcher, made again whenever a watcher appears.
namespace parlow::platform::dbus {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr int kIconSizes[] = {16, 22, 32, 48};

// "org.kde.StatusNotifierItem-<pid>-1": the name the icon is served under.
std::string item_bus_name();

// The program's mark `size` pixels square as ARGB32 in network byte order,
// the form of an icon pixmap.
std::vector<uint8_t> icon_pixmap(int size);

// Connects, serves the icon and asks the watcher to show it; the answer
// comes as the first event. On the tray thread.
Result<std::unique_ptr<TrayIcon>> add_status_notifier_item();

}  // namespace parlow::platform::dbus
