#pragma once

#include <memory>

#include "core/error.hpp"
#include "platform/desktop.hpp"

// Ctrl+V through the XTest extension, on a connection of its own.
namespace parlow::platform::x11 {

// Fails when no server answers or it lacks XTest.
Result<std::unique_ptr<PasteKeystroke>> open_xtest_paste();

}  // namespace parlow::platform::x11
