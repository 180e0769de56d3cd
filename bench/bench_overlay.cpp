// One paint of the recording panel: onto an image surface alone, and the
// overlay's whole pass on a private Xvfb (paint, image sent, connection
// flushed) beside the bare sending of the same image to a plain window.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/x11/display.hpp"
#include "platform/x11/overlay_paint.hpp"
#include "platform/x11/overlay_window.hpp"
#include "support/desktop_servers.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace parlow {
namespace {

using namespace platform;

// What a recording shows pass after pass: the seconds going up, the level moving.
OverlayPaint paint_at(int64_t pass) {
    return {static_cast<float>(pass % 100) / 100.0f, static_cast<float>(pass) * 0.016f,
            pass % 2 == 0};
}

void BM_PaintOnImage(benchmark::State& state) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, x11::kOverlayWidth, x11::kOverlayHeight);
    int64_t pass = 0;
    for (auto _ : state) {
        x11::paint_overlay(surface, paint_at(pass++));
    }
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_PaintOnImage)->Unit(benchmark::kMicrosecond);

struct Desk {
    std::unique_ptr<test::XvfbServer> server = test::XvfbServer::start();
    bool display_set = server && setenv("DISPLAY", server->display().c_str(), 1) == 0;
};

Desk& desk() {
    static Desk* desk = new Desk;
    return *desk;
}

void BM_OverlayPassOnXvfb(benchmark::State& state) {
    if (!desk().display_set) {
        state.SkipWithError("no Xvfb");
        return;
    }
    auto overlay = x11::open_overlay();
    if (!overlay) {
        state.SkipWithError(overlay.error().format_line().c_str());
        return;
    }
    (*overlay)->show();
    int64_t pass = 0;
    for (auto _ : state) {
        (*overlay)->paint(paint_at(pass++));
        (*overlay)->wait_until(std::chrono::steady_clock::now());
    }
    (*overlay)->hide();
}
BENCHMARK(BM_OverlayPassOnXvfb)->Unit(benchmark::kMicrosecond);

// The floor of a pass: the same number of pixels sent to a window and flushed.
void BM_BareImageToWindow(benchmark::State& state) {
    if (!desk().display_set) {
        state.SkipWithError("no Xvfb");
        return;
    }
    auto display = x11::open_display();
    if (!display) {
        state.SkipWithError("cannot open the display");
        return;
    }
    Display* x = (*display)->get();
    Window window = XCreateSimpleWindow(x, (*display)->root(), 0, 0, x11::kOverlayWidth,
                                        x11::kOverlayHeight, 0, 0, 0);
    XMapWindow(x, window);
    GC gc = XCreateGC(x, window, 0, nullptr);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, x11::kOverlayWidth, x11::kOverlayHeight);
    x11::paint_overlay(surface, paint_at(0));
    XImage* image = XCreateImage(x, DefaultVisual(x, DefaultScreen(x)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                                 x11::kOverlayWidth, x11::kOverlayHeight, 32,
                                 cairo_image_surface_get_stride(surface));
    image->byte_order = LSBFirst;
    XSync(x, False);
    for (auto _ : state) {
        XPutImage(x, window, gc, image, 0, 0, 0, 0, x11::kOverlayWidth, x11::kOverlayHeight);
        XFlush(x);
    }
    XSync(x, False);
    image->data = nullptr;
    XDestroyImage(image);
    cairo_surface_destroy(surface);
    XFreeGC(x, gc);
    XDestroyWindow(x, window);
}
BENCHMARK(BM_BareImageToWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parlow

BENCHMARK_MAIN();
