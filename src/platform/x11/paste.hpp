#pragma once

#include <memory>

#include "core/error.hpp"
#include "platform/desktop.hpp"

// Ctrl+V through the XTest extension, on a connection of its own.
namespace parlow::platform::x11 {

// Fails when no server answers or it lacks XTest. In a Wayland session
// (`xwayland_only`) a paste types nothing unless an XWayland window has the
// keyboard focus, since the keys would go nowhere.
Result<std::unique_ptr<PasteKeystroke>> open_xtest_paste(bool xwayland_only = false);

}  // namespace parlow::platform::x11
