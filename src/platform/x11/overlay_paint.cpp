/*
 * Draws the recording panel with cairo and works out its rounded outline as rows of pixels.
 * paint_overlay() repaints everything on each call, back to front: background, texts, the level
 * meter inside a clip, then the stand under it. It fills the corners too; cutting them off is left
 * to whoever applies overlay_shape(), which shares only the panel's size with it.
 */
#include "platform/x11/overlay_paint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace parlow::platform::x11 {
namespace {

struct Colour {
    double r, g, b;
};

// Cairo takes channels from 0 to 1: 28 becomes about 0.11.
constexpr Colour rgb(int r, int g, int b) {
    return {r / 255.0, g / 255.0, b / 255.0};
}

constexpr Colour kBackground = rgb(28, 28, 32);
constexpr Colour kLabel = rgb(240, 240, 244);
constexpr Colour kSeconds = rgb(154, 160, 171);
constexpr Colour kTrack = rgb(58, 60, 68);
constexpr Colour kFillStreaming = rgb(91, 155, 213);
constexpr Colour kFillBatch = rgb(76, 175, 122);

// The panel's corners are 18 x 18 ellipses; the meter's track is a pill.
constexpr double kCornerRadius = 9;
constexpr double kTrackRadius = 12;
// The character height of the panel's text.
constexpr double kTextHeight = 15;

void set_colour(const CairoCalls& c, cairo_t* cr, Colour colour) {
    c.set_source_rgb(cr, colour.r, colour.g, colour.b);
}

// right and bottom are exclusive: 111 to 115 is 4 pixels wide.
void fill_rect(const CairoCalls& c, cairo_t* cr, Colour colour, int left, int top, int right,
               int bottom) {
    set_colour(c, cr, colour);
    c.rectangle(cr, left, top, right - left, bottom - top);
    c.fill(cr);
}

void rounded_rect(const CairoCalls& c, cairo_t* cr, double left, double top, double right,
                  double bottom, double r) {
    constexpr double pi = std::numbers::pi;
    // Starts afresh, so no line runs in from an earlier point. Cairo joins each arc to the one
    // before it, which draws the straight sides.
    c.new_sub_path(cr);
    c.arc(cr, right - r, top + r, r, -pi / 2, 0);
    c.arc(cr, right - r, bottom - r, r, 0, pi / 2);
    c.arc(cr, left + r, bottom - r, r, pi / 2, pi);
    c.arc(cr, left + r, top + r, r, pi, 3 * pi / 2);
    c.close_path(cr);
}

// Measures with the font currently set on `cr`, so the font must be chosen first.
double text_advance(const CairoCalls& c, cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    c.text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Text whose character cell has its top-left corner at (left, top).
void draw_text(const CairoCalls& c, cairo_t* cr, const std::string& text, Colour colour,
               double left, double top) {
    cairo_font_extents_t font;
    c.font_extents(cr, &font);
    set_colour(c, cr, colour);
    // Cairo places text by its baseline, hence the ascent on top.
    c.move_to(cr, left, top + font.ascent);
    c.show_text(cr, text.c_str());
}

}  // namespace

void paint_overlay(cairo_surface_t* surface, const OverlayPaint& paint) {
    // A surface is only made once cairo is open.
    auto calls = cairo_calls();
    if (!calls) {
        return;
    }
    const CairoCalls& c = **calls;
    constexpr int W = kOverlayWidth;
    constexpr int H = kOverlayHeight;
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> owned(c.create(surface), c.destroy);
    cairo_t* cr = owned.get();
    // Every shape but the text has hard edges, as the window's outline has.
    c.set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    fill_rect(c, cr, kBackground, 0, 0, W, H);

    c.select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    c.set_font_size(cr, kTextHeight);
    cairo_font_options_t* options = c.font_options_create();
    // Glyph smoothing is a font option, separate from the shape antialiasing turned off above.
    c.font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    c.set_font_options(cr, options);
    c.font_options_destroy(options);
    draw_text(c, cr, paint.streaming ? "Streaming" : "Listening", kLabel, 32, 14);
    std::string seconds = fmt::format("{:.1f}s", paint.seconds);
    // Right-aligned to x = 209: an advance of 30 starts the text at 179, and longer times grow to
    // the left.
    draw_text(c, cr, seconds, kSeconds, W - 18 - text_advance(c, cr, seconds), 16);

    constexpr int cx = W / 2;
    constexpr int track_top = 46;
    constexpr int track_bottom = H - 32;
    // clamp would let NaN through, and converting that to int is undefined.
    float level = std::isnan(paint.level) ? 0.0f : std::clamp(paint.level, 0.0f, 1.0f);
    // H - 78 is the track's height, 84 - 46 = 38. A level of 0.5 fills 19 pixels, from 65 down to
    // 84.
    int filled = static_cast<int>((H - 78) * level);
    // The restore below lifts the clip again; with it in force the stand, which lies under the
    // track, would not show.
    c.save(cr);
    rounded_rect(c, cr, cx - 12, track_top, cx + 12, track_bottom, kTrackRadius);
    c.clip(cr);
    fill_rect(c, cr, kTrack, cx - 12, track_top, cx + 12, track_bottom);
    fill_rect(c, cr, paint.streaming ? kFillStreaming : kFillBatch, cx - 12, track_bottom - filled,
              cx + 12, track_bottom);
    c.restore(cr);

    fill_rect(c, cr, kTrack, cx - 2, H - 30, cx + 2, H - 21);
    fill_rect(c, cr, kTrack, cx - 12, H - 21, cx + 12, H - 18);
    // Finishes pending drawing, so that the caller can read the surface's memory directly.
    c.surface_flush(surface);
}

std::vector<Rect> overlay_shape() {
    constexpr int W = kOverlayWidth;
    constexpr int H = kOverlayHeight;
    constexpr double r = kCornerRadius;
    std::vector<Rect> rows;
    // The first column whose pixel centre lies inside the corner circle. Row 0: dy = 8.5, the root
    // is 2.96, and 9 - 2.96 - 0.5 = 5.54 rounds up to 6, leaving a row 227 - 12 = 215 wide. Row 8
    // gives 0.
    auto inset = [](int row) {
        double dy = r - (row + 0.5);
        return static_cast<int>(std::ceil(r - std::sqrt(r * r - dy * dy) - 0.5));
    };
    for (int y = 0; y < r; ++y) {
        int x = inset(y);
        rows.push_back({x, y, W - 2 * x, 1});
    }
    rows.push_back({0, static_cast<int>(r), W, H - 2 * static_cast<int>(r)});
    // Mirrors the top: the last row, 115, uses inset(0) and row 107 uses inset(8).
    for (int y = H - static_cast<int>(r); y < H; ++y) {
        int x = inset(H - 1 - y);
        rows.push_back({x, y, W - 2 * x, 1});
    }
    return rows;
}

}  // namespace parlow::platform::x11
