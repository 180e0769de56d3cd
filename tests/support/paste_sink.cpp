/*
 * Opens a small X11 window and watches it from a thread of its own. Each Ctrl+V is noted in
 * chords_ and leads to a request for the clipboard, at once or after fetch_delay_, and the answer
 * arrives later as a SelectionNotify whose text goes into pasted_. The test reads both lists
 * through copies taken under mutex_.
 */
#include "support/paste_sink.hpp"

#include <poll.h>

#include <iostream>
#include <utility>
#include <vector>

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace parlow::test {

// Passing True deletes the property once it has been read to its end, which leaves it free for the
// next answer. The item count is in units of the property's format, so it equals the byte count
// for 8-bit text.
std::string take_text_property(_XDisplay* x, uint64_t window, uint64_t property, long longs) {
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(x, window, property, 0, longs, True, AnyPropertyType, &type, &format, &items,
                       &after, &data);
    std::string text(reinterpret_cast<char*>(data), items);
    XFree(data);
    return text;
}

std::unique_ptr<PasteSink> PasteSink::start(const std::string& wm_class,
                                            std::chrono::milliseconds fetch_delay) {
    auto display = platform::x11::open_display();
    if (!display) {
        std::cerr << "paste sink: " << display.error().format_line() << "\n";
        return nullptr;
    }
    std::unique_ptr<PasteSink> sink(new PasteSink);
    sink->fetch_delay_ = fetch_delay;
    sink->display_ = std::move(*display);
    Display* x = sink->display_->get();
    sink->window_ = XCreateSimpleWindow(x, sink->display_->root(), 10, 10, 200, 100, 0, 0, 0);
    // Events are selected before the window is mapped, otherwise the MapNotify awaited below could
    // be missed.
    XSelectInput(x, sink->window_, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    // XClassHint wants writable strings, so the instance and class names each get their own copy.
    std::string instance = wm_class;
    std::string class_name = wm_class;
    XClassHint hint{instance.data(), class_name.data()};
    XSetClassHint(x, sink->window_, &hint);
    XMapWindow(x, sink->window_);
    XEvent event;
    // The server rejects focus on a window that is not yet viewable, so focus() has to wait for
    // the mapping.
    do {
        XWindowEvent(x, sink->window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    sink->focus();
    // The thread starts last because run() uses the display, window and delay set above. It holds
    // a plain pointer, which stays valid because the destructor joins the thread before the
    // members go.
    sink->thread_ = std::jthread([raw = sink.get()] { raw->run(); });
    return sink;
}

PasteSink::~PasteSink() {
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PasteSink::focus() {
    XSetInputFocus(display_->get(), window_, RevertToParent, CurrentTime);
    // Waits until the server has handled the focus change, so keys sent after this call go to the
    // window.
    XSync(display_->get(), False);
}

std::vector<std::string> PasteSink::pasted() {
    std::lock_guard lock(mutex_);
    return pasted_;
}

std::vector<std::string> PasteSink::chords() {
    std::lock_guard lock(mutex_);
    return chords_;
}

void PasteSink::run() {
    Display* x = display_->get();
    Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom property = XInternAtom(x, "PASTE_SINK", False);
    // The keystrokes' fetches still to make: when, and the keystroke's time.
    std::vector<std::pair<std::chrono::steady_clock::time_point, Time>> due;
    while (!stop_.load() && !display_->lost()) {
        auto now = std::chrono::steady_clock::now();
        // Every entry is its arrival time plus the same delay, so the list is in time order and
        // checking the front is enough.
        while (!due.empty() && due.front().first <= now) {
            XConvertSelection(x, clipboard, utf8, property, window_, due.front().second);
            due.erase(due.begin());
        }
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == KeyPress) {
                // Index 0 gives the key without its modifiers, so V with Shift held still compares
                // equal to XK_v.
                KeySym key = XLookupKeysym(&event.xkey, 0);
                if (key == XK_v && (event.xkey.state & ControlMask)) {
                    std::lock_guard lock(mutex_);
                    chords_.push_back(event.xkey.state & ShiftMask ? "ctrl+shift+v" : "ctrl+v");
                    if (fetch_delay_.count() == 0) {
                        XConvertSelection(x, clipboard, utf8, property, window_, event.xkey.time);
                    } else {
                        due.emplace_back(std::chrono::steady_clock::now() + fetch_delay_,
                                         event.xkey.time);
                    }
                }
            } else if (event.type == SelectionNotify && event.xselection.property != None) {
                // A refused request comes back with the property None and leaves no entry, so
                // pasted() can be shorter than chords(). The limit is 1 << 24 units of 4 bytes, or
                // 64 MiB.
                std::string text = take_text_property(x, window_, property, 1 << 24);
                std::lock_guard lock(mutex_);
                pasted_.push_back(std::move(text));
            }
        }
        XFlush(x);
        pollfd fd{display_->fd(), POLLIN, 0};
        // The 20 ms cap lets the loop notice stop_ and fetches that have come due even when the
        // server sends nothing.
        poll(&fd, 1, 20);
    }
}

}  // namespace parlow::test
