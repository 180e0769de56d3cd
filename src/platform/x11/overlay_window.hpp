#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "platform/desktop.hpp"
#include "platform/x11/overlay_paint.hpp"

// The recording panel on an X server: an override-redirect window that never
// takes the focus and lets the pointer through, on a connection of its own.
namespace parlow::platform::x11 {

// How far the panel sits from the work area's top edge, and how much room it
// takes from its right edge.
inline constexpr int kOverlayTop = 16;
inline constexpr int kOverlayRight = 243;

// The monitor that shares the most pixels with `window`, else the one nearest
// to it; nothing without monitors.
std::optional<Rect> monitor_holding(const Rect& window, std::span<const Rect> monitors);

// The part of `monitor` inside the work area the window manager publishes;
// the whole monitor when it publishes none, or none that meets this monitor.
Rect monitor_work_area(const Rect& monitor, std::optional<Rect> published);

// Where the panel's top-left corner goes in `work`; a work area too narrow
// for the panel puts it at the left edge.
std::pair<int, int> overlay_origin(const Rect& work);

// The window, not shown yet; fails when no server answers.
Result<std::unique_ptr<OverlaySurface>> open_overlay();

}  // namespace parlow::platform::x11
