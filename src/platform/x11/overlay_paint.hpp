#pragma once

#include <cairo.h>

#include <vector>

#include "platform/desktop.hpp"
#include "platform/x11/cairo_calls.hpp"

// The recording panel as pixels: a pure function of what it shows, so the
// window and the tests draw the same thing.
namespace parlow::platform::x11 {

inline constexpr int kOverlayWidth = 227;
inline constexpr int kOverlayHeight = 116;

// Draws the whole panel into the top-left 227 x 116 pixels of `surface`.
void paint_overlay(cairo_surface_t* surface, const OverlayPaint& paint);

// A rectangle of pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect&) const = default;
};

// The panel's outline, a rectangle with rounded corners, as rows of pixels
// from top to bottom.
std::vector<Rect> overlay_shape();

}  // namespace parlow::platform::x11
