#pragma once

#include <cairo.h>

#include "core/error.hpp"

// cairo, opened the first time the overlay draws: with the font and image
// libraries under it, merely mapped it keeps some 1.3 MiB resident in every
// program that holds this backend, and most of them never draw.
namespace parlow::platform::x11 {

struct CairoCalls {
    decltype(&cairo_image_surface_create) image_surface_create = nullptr;
    decltype(&cairo_image_surface_get_data) image_surface_get_data = nullptr;
    decltype(&cairo_image_surface_get_stride) image_surface_get_stride = nullptr;
    decltype(&cairo_surface_status) surface_status = nullptr;
    decltype(&cairo_surface_flush) surface_flush = nullptr;
    decltype(&cairo_surface_destroy) surface_destroy = nullptr;
    decltype(&cairo_create) create = nullptr;
    decltype(&cairo_destroy) destroy = nullptr;
    decltype(&cairo_set_antialias) set_antialias = nullptr;
    decltype(&cairo_set_source_rgb) set_source_rgb = nullptr;
    decltype(&cairo_rectangle) rectangle = nullptr;
    decltype(&cairo_fill) fill = nullptr;
    decltype(&cairo_new_sub_path) new_sub_path = nullptr;
    decltype(&cairo_arc) arc = nullptr;
    decltype(&cairo_close_path) close_path = nullptr;
    decltype(&cairo_save) save = nullptr;
    decltype(&cairo_clip) clip = nullptr;
    decltype(&cairo_restore) restore = nullptr;
    decltype(&cairo_select_font_face) select_font_face = nullptr;
    decltype(&cairo_set_font_size) set_font_size = nullptr;
    decltype(&cairo_font_options_create) font_options_create = nullptr;
    decltype(&cairo_font_options_set_antialias) font_options_set_antialias = nullptr;
    decltype(&cairo_font_options_destroy) font_options_destroy = nullptr;
    decltype(&cairo_set_font_options) set_font_options = nullptr;
    decltype(&cairo_font_extents) font_extents = nullptr;
    decltype(&cairo_text_extents) text_extents = nullptr;
    decltype(&cairo_move_to) move_to = nullptr;
    decltype(&cairo_show_text) show_text = nullptr;
};

// The entry points, bound once; once opened the library stays.
Result<const CairoCalls*> cairo_calls();

}  // namespace parlow::platform::x11
