#pragma once

#include <chrono>
#include <memory>

#include "core/error.hpp"
#include "platform/compose.hpp"
#include "platform/desktop.hpp"

// The paste chord through the desktop portal's remote desktop (KDE and
// GNOME offer it; their compositors lack the virtual-keyboard protocol that
// wtype needs). One session with a keyboard per run: the desktop asks the
// user once, and where the portal can restore a session, its token is kept
// in the data folder so later runs ask nothing.
namespace parlow::platform::dbus {

// How long the portal may take over each step, the user's consent included.
inline constexpr std::chrono::milliseconds kRemoteDesktopLimit = std::chrono::seconds(30);

// The portal's keyboard, or why this session has none ("this desktop offers
// no remote desktop"). The session itself is opened at the first paste.
Result<std::unique_ptr<PasteKeystroke>> open_portal_paste(
    std::chrono::milliseconds limit = kRemoteDesktopLimit);

// The paste route through the portal.
void serve_portal_paste(DesktopParts& parts);

}  // namespace parlow::platform::dbus
