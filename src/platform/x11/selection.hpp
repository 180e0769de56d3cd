#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/error.hpp"
#include "platform/desktop.hpp"

// The CLIPBOARD selection of an X server. Our text is served from a
// connection and hidden window of its own, on a thread of its own, for as long
// as nobody else takes the selection; another owner's text is read from a
// second connection that the main thread uses.
namespace parlow::platform::x11 {

struct ClipboardLimits {
    // How long the reader waits for the other owner's whole text.
    std::chrono::milliseconds answer_wait{500};
    // The largest text the reader takes; larger texts are refused.
    size_t max_text = 64 << 20;
};

// Opens both connections and starts the serving thread ("x11-clipboard").
// Once the X server goes away the text is kept in memory only.
Result<std::unique_ptr<Clipboard>> open_clipboard(ClipboardLimits limits = {});

}  // namespace parlow::platform::x11
