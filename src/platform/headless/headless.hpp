#pragma once

#include <memory>
#include <string>

#include "platform/compose.hpp"
#include "platform/desktop.hpp"

namespace parlow::platform {

// Every facility as a session without a desktop has it: no hotkeys, no icon,
// no overlay, no paste tool, notices dropped (the log has them); the
// clipboard lives in memory and one constant window is in front. The session
// is named as detected, since this serves what no backend serves.
DesktopParts headless_parts(std::string session);

}  // namespace parlow::platform
