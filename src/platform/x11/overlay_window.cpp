/*
 * Keeps a small window with the recording panel near the top right of a monitor and runs it from a
 * loop that sleeps in ppoll. open_overlay() calls create() before handing the object out, so the
 * other methods can count on the window and its image. paint() draws into a cairo image whose
 * memory an XImage shares, and present() sends it. Requests may stay in Xlib's buffer until the
 * next wait_until(), which flushes them and handles events. wake() and stop() touch only an
 * eventfd and an atomic flag, so another thread can use them to interrupt the wait.
 */
#include "platform/x11/overlay_window.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/log.hpp"
#include "core/fd.hpp"
#include "platform/x11/active_window.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/xlib_calls.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

namespace parlow::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The shared area in pixels. Edges are exclusive, so monitors that merely touch share 0. Both
// sides must be positive, or two negative ones would multiply to a false overlap.
long long overlap(const Rect& a, const Rect& b) {
    long long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    long long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from the centre of `window` to the nearest pixel of `monitor`.
long long distance(const Rect& window, const Rect& monitor) {
    long long cx = window.x + window.width / 2;
    long long cy = window.y + window.height / 2;
    // 0 while the centre is within the monitor's columns, otherwise the gap to the nearer edge:
    // centre 2000 against columns 0 to 1919 gives 81.
    long long dx = std::max({monitor.x - cx, 0LL, cx - (monitor.x + monitor.width - 1)});
    long long dy = std::max({monitor.y - cy, 0LL, cy - (monitor.y + monitor.height - 1)});
    return dx * dx + dy * dy;
}

// `primary` indexes `all` and stays 0, the first monitor, when none is marked. read_monitors()
// returns at least one entry, so that index is valid.
struct Monitors {
    std::vector<Rect> all;
    size_t primary = 0;
};

// The RandR monitors; the whole screen where the server has none to give.
Monitors read_monitors(const XDisplay& display) {
    Display* x = display.get();
    Monitors monitors;
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // The monitor requests came with RandR 1.5; an older server must not be sent them.
    if (xlib().XRRQueryExtension(x, &event_base, &error_base) &&
        xlib().XRRQueryVersion(x, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
        ErrorTrap trap(display);
        int count = 0;
        XRRMonitorInfo* info = xlib().XRRGetMonitors(x, display.root(), True, &count);
        for (int i = 0; info && i < count; ++i) {
            if (info[i].width > 0 && info[i].height > 0) {
                // Taken before the push, so it is the index this monitor is about to get.
                if (info[i].primary) {
                    monitors.primary = monitors.all.size();
                }
                monitors.all.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
            }
        }
        if (info) {
            xlib().XRRFreeMonitors(info);
        }
        // Drops the primary index together with the list, since the fallback below has one entry
        // only.
        if (trap.sync() != Success) {
            monitors = {};
        }
    }
    if (monitors.all.empty()) {
        int screen = DefaultScreen(x);
        monitors.all.push_back({0, 0, DisplayWidth(x, screen), DisplayHeight(x, screen)});
    }
    return monitors;
}

// Up to `count` CARDINALs of a root property; empty when it is not there.
std::vector<long> root_cardinals(const XDisplay& display, const char* name, long count) {
    auto read = read_property(display, display.root(), display.atom(name), XA_CARDINAL, count);
    // With another type or format the items would not be longs, and the copy below would misread
    // them.
    if (!read || !*read || (*read)->type != XA_CARDINAL || (*read)->format != 32) {
        return {};
    }
    // Sized in longs, not in 32-bit units: where a long has 8 bytes, four items take up 32 bytes.
    std::vector<long> values((*read)->items);
    std::memcpy(values.data(), (*read)->bytes.data(), values.size() * sizeof(long));
    return values;
}

// The work area of the current desktop, as the window manager publishes it.
std::optional<Rect> published_work_area(const XDisplay& display) {
    auto current = root_cardinals(display, "_NET_CURRENT_DESKTOP", 1);
    long desktop = current.empty() ? 0 : current[0];
    // The number comes from a property that any client can write; the bounds keep the request
    // below to 4 * 1025 = 4100 items at most.
    if (desktop < 0 || desktop > 1024) {
        return std::nullopt;
    }
    // The property lists x, y, width and height for each desktop in turn. Desktop 2 needs 12
    // values and its own start at index 8; a shorter list has no entry for it.
    auto areas = root_cardinals(display, "_NET_WORKAREA", 4 * (desktop + 1));
    if (areas.size() < static_cast<size_t>(4 * (desktop + 1))) {
        return std::nullopt;
    }
    const long* area = &areas[4 * desktop];
    return Rect{static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                static_cast<int>(area[3])};
}

// Where `window` is on the screen; nothing when it cannot be read.
std::optional<Rect> window_rect(const XDisplay& display, XWindow window) {
    // The window belongs to another program and may vanish between two requests, which raises an X
    // error.
    ErrorTrap trap(display);
    XWindowAttributes attributes{};
    if (!xlib().XGetWindowAttributes(display.get(), window, &attributes)) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = None;
    // The attributes give a position relative to the parent, often a window manager's frame, so
    // the window's own corner is translated to root coordinates.
    if (!xlib().XTranslateCoordinates(display.get(), window, display.root(), 0, 0, &x, &y,
                                      &child) ||
        trap.sync() != Success) {
        return std::nullopt;
    }
    return Rect{x, y, attributes.width, attributes.height};
}

// Only surfaces made through cairo_calls() are held, so it is open here.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { (*cairo_calls())->surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The image's pixels belong to the cairo surface, not to it.
struct ImageDeleter {
    void operator()(XImage* image) const {
        // XDestroyImage would free the pixels along with the structure; clearing the pointer
        // leaves them to cairo.
        image->data = nullptr;
        XDestroyImage(image);
    }
};

// One window serves for the object's whole life: show() and hide() only map and unmap it. Apart
// from wake() and stop(), the methods share plain fields and Xlib's queue, so they belong on one
// thread.
class X11Overlay : public OverlaySurface {
  public:
    X11Overlay(std::unique_ptr<XDisplay> display, UniqueFd wake)
        : display_(std::move(display)), wake_(std::move(wake)) {}

    ~X11Overlay() override {
        // The GC is client memory too: freed even when the server is gone.
        if (gc_) {
            xlib().XFreeGC(display_->get(), gc_);
        }
        // The server drops a client's window and colormap when the connection ends, and no request
        // may be sent any more.
        if (display_->lost()) {
            return;
        }
        if (window_) {
            xlib().XDestroyWindow(display_->get(), window_);
        }
        if (colormap_) {
            xlib().XFreeColormap(display_->get(), colormap_);
        }
        xlib().XFlush(display_->get());
    }

    Result<void> create() {
        Display* x = display_->get();
        // The paint's pixels go to the window as they are: 8 bits each of
        // red, green and blue in a 32-bit word.
        XVisualInfo visual{};
        if (!xlib().XMatchVisualInfo(x, DefaultScreen(x), 24, TrueColor, &visual) ||
            visual.red_mask != 0xff0000 || visual.green_mask != 0xff00 ||
            visual.blue_mask != 0xff) {
            return fail("the X server offers no 24-bit colour visual");
        }
        ErrorTrap trap(*display_);
        XSetWindowAttributes attributes{};
        // The window manager leaves such a window alone: it neither places nor decorates it.
        attributes.override_redirect = True;
        // Without a background the server doesn't blank the window before a repaint.
        attributes.background_pixmap = None;
        // Border and colormap are set explicitly because the visual may differ from the root's;
        // inheriting them would then fail with BadMatch.
        attributes.border_pixel = 0;
        attributes.event_mask = ExposureMask | VisibilityChangeMask;
        colormap_ = xlib().XCreateColormap(x, display_->root(), visual.visual, AllocNone);
        attributes.colormap = colormap_;
        window_ = xlib().XCreateWindow(
            x, display_->root(), 0, 0, kOverlayWidth, kOverlayHeight, 0, 24, InputOutput,
            visual.visual,
            CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask,
            &attributes);
        gc_ = xlib().XCreateGC(x, window_, 0, nullptr);
        // Xlib hands out ids before the server has accepted anything, so this round trip comes
        // before the window is used further.
        PV_TRY(trap.check());

        std::string name = "ParlowVoiceOverlay";
        XClassHint class_hint{name.data(), name.data()};
        xlib().XSetClassHint(x, window_, &class_hint);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        xlib().XSetWMHints(x, window_, &hints);
        Atom states[] = {display_->atom("_NET_WM_STATE_ABOVE"),
                         display_->atom("_NET_WM_STATE_SKIP_TASKBAR"),
                         display_->atom("_NET_WM_STATE_SKIP_PAGER")};
        // For format 32 Xlib expects an array of longs, which is what Atom is.
        xlib().XChangeProperty(x, window_, display_->atom("_NET_WM_STATE"), XA_ATOM, 32,
                               PropModeReplace, reinterpret_cast<unsigned char*>(states), 3);
        shape();

        const CairoCalls& cairo = *PV_TRY(cairo_calls());
        // RGB24 has red, green and blue in the low 24 bits of a 32-bit word, the same layout as
        // the masks checked above.
        image_.reset(cairo.image_surface_create(CAIRO_FORMAT_RGB24, kOverlayWidth, kOverlayHeight));
        if (cairo.surface_status(image_.get()) != CAIRO_STATUS_SUCCESS) {
            return fail("cannot make the panel's image");
        }
        // Wraps cairo's memory without a copy, so each paint is what the next XPutImage sends. The
        // row length must be cairo's own stride.
        pixels_.reset(xlib().XCreateImage(
            x, visual.visual, 24, ZPixmap, 0,
            reinterpret_cast<char*>(cairo.image_surface_get_data(image_.get())), kOverlayWidth,
            kOverlayHeight, 32, cairo.image_surface_get_stride(image_.get())));
        if (!pixels_) {
            return fail("cannot make the panel's image");
        }
        // The words are in this machine's byte order; Xlib swaps them for the server.
        pixels_->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
        return trap.check();
    }

    void show() override {
        if (display_->lost()) {
            return;
        }
        // Before mapping, so that the panel doesn't appear at its old position first. The monitor
        // is chosen anew on each show.
        place();
        xlib().XMapRaised(display_->get(), window_);
        unflushed_ = true;
        shown_ = true;
        obscured_ = false;
    }

    void hide() override {
        if (display_->lost()) {
            return;
        }
        xlib().XUnmapWindow(display_->get(), window_);
        unflushed_ = true;
        shown_ = false;
    }

    void paint(const OverlayPaint& paint) override {
        // A hidden panel isn't drawn; the caller has to paint again after show().
        if (display_->lost() || !shown_) {
            return;
        }
        paint_overlay(image_.get(), paint);
        // Another window went over the panel since the last pass.
        if (obscured_) {
            // Raising here, and not when the event comes in, limits it to one raise per paint,
            // even against another window that keeps raising itself.
            xlib().XRaiseWindow(display_->get(), window_);
            obscured_ = false;
        }
        present();
    }

    // True when the deadline has passed or wake() was called, false after stop() or once the
    // server is gone. A deadline of time_point::max() waits without limit.
    bool wait_until(Clock::time_point deadline) override {
        Display* x = display_->get();
        // Kept for one more round, so that input which arrived with the wake-up is handled before
        // returning.
        bool woken = false;
        for (;;) {
            if (stopped_.load() || gone()) {
                return false;
            }
            // Every Xlib call reads the connection: a pass that sent nothing
            // and found nothing to read makes none, only the poll.
            while (unflushed_ || readable_) {
                // Cleared before the work: handle() may call present(), which sets unflushed_
                // again and earns another pass to send the image.
                unflushed_ = false;
                readable_ = false;
                xlib().XFlush(x);
                // QueuedAlready counts only the events Xlib already holds, so this loop never
                // waits.
                while (xlib().XEventsQueued(x, QueuedAlready) > 0) {
                    XEvent event;
                    xlib().XNextEvent(x, &event);
                    handle(event);
                }
            }
            // The calls above may be the ones that discover the loss.
            if (gone()) {
                return false;
            }
            if (woken) {
                return true;
            }
            timespec timeout{};
            const timespec* limit = nullptr;
            if (deadline != Clock::time_point::max()) {
                auto left = deadline - Clock::now();
                // Tested after the events were handled, so even a deadline in the past lets one
                // pass through.
                if (left <= Clock::duration::zero()) {
                    return true;
                }
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                // Splits the rest into seconds and nanoseconds: 1.5 s becomes 1 and 500,000,000.
                timeout = {static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
                limit = &timeout;
            }
            pollfd fds[2] = {{display_->fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (ppoll(fds, 2, limit, nullptr) > 0 && (fds[1].revents & POLLIN)) {
                // Reading resets the eventfd's counter: several wake-ups count as one, and the
                // next ppoll can sleep again.
                uint64_t count = 0;
                (void)!read(wake_.get(), &count, sizeof count);
                woken = true;
            }
            // Any flag counts, a hang-up too, so that the next pass calls Xlib, which then notices
            // the lost connection.
            readable_ = fds[0].revents != 0;
        }
    }

    void wake() override {
        // The counter keeps the wake-up until it is read, so one sent before the wait begins still
        // ends it.
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
    }

    void stop() override {
        // Set first, so that the woken loop sees it.
        stopped_.store(true);
        wake();
    }

  private:
    // The rounded outline where the server has the Shape extension, and no
    // input region at all, so that the pointer reaches the windows below.
    void shape() {
        Display* x = display_->get();
        int event_base = 0;
        int error_base = 0;
        if (!xlib().XShapeQueryExtension(x, &event_base, &error_base)) {
            return;
        }
        std::vector<XRectangle> rows;
        for (const Rect& row : overlay_shape()) {
            rows.push_back({static_cast<short>(row.x), static_cast<short>(row.y),
                            static_cast<unsigned short>(row.width),
                            static_cast<unsigned short>(row.height)});
        }
        // YXBanded promises rows sorted from top to bottom, the order overlay_shape() gives them
        // in.
        xlib().XShapeCombineRectangles(x, window_, ShapeBounding, 0, 0, rows.data(),
                                       static_cast<int>(rows.size()), ShapeSet, YXBanded);
        int major = 0;
        int minor = 0;
        // Input shapes exist from version 1.1 of the extension.
        if (xlib().XShapeQueryVersion(x, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 1))) {
            // Setting the region to zero rectangles makes it empty; it does not reset it to the
            // whole window.
            xlib().XShapeCombineRectangles(x, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                                           YXBanded);
        }
    }

    // In the top-right corner of the work area of the monitor that holds the
    // window in front (the primary monitor without one); where it was when
    // nothing can be read.
    void place() {
        Monitors monitors = read_monitors(*display_);
        std::optional<Rect> monitor;
        if (XWindow front = window_in_front(*display_)) {
            if (auto rect = window_rect(*display_, front)) {
                monitor = monitor_holding(*rect, monitors.all);
            }
        }
        if (!monitor) {
            monitor = monitors.all[monitors.primary];
        }
        auto [left, top] =
            overlay_origin(monitor_work_area(*monitor, published_work_area(*display_)));
        xlib().XMoveWindow(display_->get(), window_, left, top);
    }

    void present() {
        // Only queued here; the flag makes the next wait_until() flush it.
        unflushed_ = true;
        xlib().XPutImage(display_->get(), window_, gc_, pixels_.get(), 0, 0, 0, 0, kOverlayWidth,
                         kOverlayHeight);
    }

    void handle(const XEvent& event) {
        // One exposure can come as several events, with `count` telling how many follow. The whole
        // image is sent once, on the last.
        if (event.type == Expose && event.xexpose.count == 0 && shown_) {
            present();
        } else if (event.type == VisibilityNotify) {
            // Partly covered counts as well. The event is only noted; paint() acts on it.
            obscured_ = shown_ && event.xvisibility.state != VisibilityUnobscured;
        }
    }

    bool gone() {
        if (!display_->lost()) {
            return false;
        }
        // gone() is asked on every pass, but the log gets one line.
        if (!reported_) {
            log_line("overlay: the X server went away; no overlay until the daemon restarts");
            reported_ = true;
        }
        return true;
    }

    std::unique_ptr<XDisplay> display_;
    UniqueFd wake_;
    std::atomic<bool> stopped_{false};
    XWindow window_ = 0;
    Colormap colormap_ = 0;
    GC gc_ = nullptr;
    // Declared before pixels_ and so destroyed after it: the image that points into this memory
    // goes first.
    CairoSurface image_;
    std::unique_ptr<XImage, ImageDeleter> pixels_;
    bool shown_ = false;
    bool obscured_ = false;
    // Requests made since the last flush; input waiting on the connection.
    bool unflushed_ = false;
    // Starts true so that the first wait looks at Xlib's queue before it sleeps; replies read
    // during create() may have brought events along.
    bool readable_ = true;
    bool reported_ = false;
};

}  // namespace

// The largest shared area wins, and on a tie the earlier monitor. A window 600 high over columns
// 1620 to 2420, with monitors meeting at 1920, shares 180,000 pixels with the left one and 300,000
// with the right, which is chosen.
std::optional<Rect> monitor_holding(const Rect& window, std::span<const Rect> monitors) {
    const Rect* best = nullptr;
    long long best_overlap = 0;
    for (const Rect& monitor : monitors) {
        if (long long shared = overlap(window, monitor); shared > best_overlap) {
            best = &monitor;
            best_overlap = shared;
        }
    }
    // The window lies outside all of them, so the nearest to its centre is taken. The result is
    // empty only when the list is.
    if (!best) {
        for (const Rect& monitor : monitors) {
            if (!best || distance(window, monitor) < distance(window, *best)) {
                best = &monitor;
            }
        }
    }
    return best ? std::optional<Rect>(*best) : std::nullopt;
}

// The published area can span all monitors, so it is cut down to this one. A monitor of 1920 x
// 1080 at (1920, 0) and an area of 3840 x 1053 at (0, 27) give 1920 x 1053 at (1920, 27). Without
// overlap the whole monitor is used, which also keeps the sides below positive.
Rect monitor_work_area(const Rect& monitor, std::optional<Rect> published) {
    if (!published || overlap(monitor, *published) == 0) {
        return monitor;
    }
    int left = std::max(monitor.x, published->x);
    int top = std::max(monitor.y, published->y);
    int right = std::min(monitor.x + monitor.width, published->x + published->width);
    int bottom = std::min(monitor.y + monitor.height, published->y + published->height);
    return {left, top, right - left, bottom - top};
}

// kOverlayRight is measured from the area's right edge to the panel's left edge. In an area
// narrower than that, the panel starts at the area's left edge instead.
std::pair<int, int> overlay_origin(const Rect& work) {
    return {std::max(work.x, work.x + work.width - kOverlayRight), work.y + kOverlayTop};
}

Result<std::unique_ptr<OverlaySurface>> open_overlay() {
    auto display = open_display();
    if (!display) {
        return fail(std::move(display.error()).context("could not create the overlay window"));
    }
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        return fail(fail_errno("make the overlay thread's wake-up")
                        .error()
                        .context("could not create the overlay window"));
    }
    auto overlay = std::make_unique<X11Overlay>(std::move(*display), std::move(wake));
    // On failure the half-made overlay is destroyed here; its destructor releases only the handles
    // that were set.
    if (auto created = overlay->create(); !created) {
        return fail(std::move(created.error()).context("could not create the overlay window"));
    }
    return overlay;
}

}  // namespace parlow::platform::x11
