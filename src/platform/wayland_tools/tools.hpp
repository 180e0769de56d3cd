#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "platform/compose.hpp"
#include "platform/desktop.hpp"

// A Wayland session through its command-line tools: the clipboard through
// wl-copy and wl-paste, the paste chord through wtype or ydotool. Nothing here
// can read which window is in front.
namespace parlow::platform::wayland_tools {

// How long one run of a tool may take before it is killed.
inline constexpr std::chrono::milliseconds kToolTimeout{2000};
// wl-paste's: the clipboard is read as a recording starts, which must not
// wait long for a clipboard that cannot be read (GNOME Shell holding the
// focus).
inline constexpr std::chrono::milliseconds kReadTimeout{500};

// Whether wl-copy and wl-paste are both on PATH.
bool has_clipboard_tools();
std::unique_ptr<Clipboard> open_clipboard();

// The tool, or that it is not installed.
Result<std::unique_ptr<PasteKeystroke>> open_wtype();
// Also refused while ydotoold does not answer; `shared_dir` is where every
// ydotool may look for its daemon's socket.
Result<std::unique_ptr<PasteKeystroke>> open_ydotool(const fs::path& shared_dir = "/tmp");

// The sockets ydotool reaches its daemon on, in the order it tries them:
// before 1.0 only <shared_dir>/.ydotool_socket; later $YDOTOOL_SOCKET, else
// the user's /run/user/<uid>/.ydotool_socket, then the shared one.
std::vector<fs::path> ydotoold_sockets(bool before_one, const fs::path& shared_dir);
// Whether one of them accepts a connection; else "ydotoold is not running (...)".
Result<void> ydotoold_answers(std::span<const fs::path> sockets);

// The session's clipboard from wl-copy and wl-paste.
void serve_clipboard(DesktopParts& parts);
// wtype, refused outside a Wayland session and while it is not installed.
void serve_wtype(DesktopParts& parts, bool wayland);
// ydotool (any session: it types through the kernel), refused while it is not
// installed.
void serve_ydotool(DesktopParts& parts);

}  // namespace parlow::platform::wayland_tools
