#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

// One connection to the X server per thread that needs one, and the two
// process-wide hooks of Xlib tamed: an X error never ends the process, and a
// lost server only marks its connection as gone.
// Xlib's own header stays out of ours: its macros (None, Bool, Status...)
// break other headers included after it.
struct _XDisplay;

namespace parlow::platform::x11 {

using XWindow = unsigned long;
using XAtom = unsigned long;

class XDisplay {
  public:
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay();

    _XDisplay* get() const { return display_; }
    // The connection's descriptor, for poll.
    int fd() const;
    XWindow root() const;
    // True once the server went away; nothing may be asked of it then.
    bool lost() const { return lost_.load(); }

    // The atom of that name, made when missing.
    XAtom atom(const char* name) const;

  private:
    friend Result<std::unique_ptr<XDisplay>> open_display();
    explicit XDisplay(_XDisplay* display) : display_(display) {}
    static void on_lost(_XDisplay*, void* self);

    _XDisplay* display_;
    std::atomic<bool> lost_{false};
};

// A connection to the server that DISPLAY names; the error says which one
// could not be opened.
Result<std::unique_ptr<XDisplay>> open_display();

// Catches the X errors of requests made on this thread while it lives.
// Requests are asynchronous: call sync() before reading the result.
class ErrorTrap {
  public:
    explicit ErrorTrap(const XDisplay& display);
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    ~ErrorTrap();

    // Waits until the server has handled every request made so far and gives
    // the first error code it raised (Success when none).
    int sync();
    // sync() as a result: the server's own words for the first error, or that
    // the server went away.
    Result<void> check();
    // check() without the round trip, right after a request that waited for
    // its reply: the server has handled every earlier request by then.
    Result<void> answered() const;

  private:
    friend struct TrapAccess;
    const XDisplay& display_;
    ErrorTrap* outer_;
    int first_error_ = 0;  // Success: none yet
    unsigned long first_request_;
};

// A window property as the server sent it. `bytes` holds the items read,
// each 32-bit item as a long, as Xlib hands them over.
struct Property {
    XAtom type = 0;  // 0 when the window has no such property
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;  // bytes beyond the part read
    std::string bytes;
};

// Reads up to `longs` 32-bit units of a window's property, of `type` (0 for
// any), deleting it once wholly read when `remove` is set. An X error is an
// error; nothing when the server refused the request.
Result<std::optional<Property>> read_property(const XDisplay& display, XWindow window,
                                              XAtom property, XAtom type, long longs,
                                              bool remove = false);

}  // namespace parlow::platform::x11
