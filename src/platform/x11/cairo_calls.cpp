/*
 * Opens cairo at run time and fills one table of its functions, to which callers get a shared
 * pointer. The first call of cairo_calls loads the library and binds the names; later calls reuse
 * that outcome, so a failed load is not tried again and keeps giving the same error.
 */
#include "platform/x11/cairo_calls.hpp"

#include <string>

#include "core/library_binder.hpp"

namespace parlow::platform::x11 {
namespace {

constexpr const char* kLibrary = "libcairo.so.2";

struct Opened {
    CairoCalls calls;
    std::string error;
};

Opened open_cairo() {
    Opened opened;
    LibraryBinder binder(opened.error);
    if (!binder.load(kLibrary)) {
        return opened;
    }
    CairoCalls& c = opened.calls;
// PV_BIND(fill) binds c.fill to "cairo_fill", so a member must be named exactly as its function
// without the prefix.
#define PV_BIND(name) binder.bind(c.name, "cairo_" #name)
    PV_BIND(image_surface_create);
    PV_BIND(image_surface_get_data);
    PV_BIND(image_surface_get_stride);
    PV_BIND(surface_status);
    PV_BIND(surface_flush);
    PV_BIND(surface_destroy);
    PV_BIND(create);
    PV_BIND(destroy);
    PV_BIND(set_antialias);
    PV_BIND(set_source_rgb);
    PV_BIND(rectangle);
    PV_BIND(fill);
    PV_BIND(new_sub_path);
    PV_BIND(arc);
    PV_BIND(close_path);
    PV_BIND(save);
    PV_BIND(clip);
    PV_BIND(restore);
    PV_BIND(select_font_face);
    PV_BIND(set_font_size);
    PV_BIND(font_options_create);
    PV_BIND(font_options_set_antialias);
    PV_BIND(font_options_destroy);
    PV_BIND(set_font_options);
    PV_BIND(font_extents);
    PV_BIND(text_extents);
    PV_BIND(move_to);
    PV_BIND(show_text);
#undef PV_BIND
    return opened;
}

}  // namespace

Result<const CairoCalls*> cairo_calls() {
    static const Opened opened = open_cairo();
    if (!opened.error.empty()) {
        return fail(opened.error);
    }
    return &opened.calls;
}

}  // namespace parlow::platform::x11
