#pragma once

#include <functional>

#include "core/error.hpp"
#include "platform/dbus/bus.hpp"
#include "platform/desktop.hpp"

// The icon's menu as com.canonical.dbusmenu: the panel draws it and tells us
// which entry was clicked.
namespace parlow::platform::dbus {

inline constexpr const char* kMenuPath = "/MenuBar";

// Serves the menu at /MenuBar on `bus`, calling `on_command` (which must
// outlive the slot) for each click on an entry that has a command.
Result<Slot> add_menu(sd_bus* bus, const std::function<void(TrayCommand)>* on_command);

}  // namespace parlow::platform::dbus
