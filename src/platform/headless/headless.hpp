#pragma once

#include <memory>

#include "platform/desktop.hpp"

namespace parlow::platform {

// A session without a desktop: no hotkeys, no icon, no overlay, no paste
// tool; the clipboard lives in memory and one constant window is in front.
std::shared_ptr<Desktop> headless_desktop();

}  // namespace parlow::platform
