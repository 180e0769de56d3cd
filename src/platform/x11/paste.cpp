#include "platform/x11/paste.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/x11/display.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlow::platform::x11 {
namespace {

// Keys pressed through XTest, released when it goes on whatever path.
class HeldKeys {
  public:
    explicit HeldKeys(const XDisplay& display) : display_(display) {}
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;
    ~HeldKeys() {
        if (display_.lost()) {
            return;
        }
        for (unsigned int key : held_) {
            XTestFakeKeyEvent(display_.get(), key, False, CurrentTime);
        }
        XSync(display_.get(), False);
    }

    Result<void> press(unsigned int key) {
        ErrorTrap trap(display_);
        held_.push_back(key);
        XTestFakeKeyEvent(display_.get(), key, True, CurrentTime);
        return trap.check();
    }

    Result<void> release(unsigned int key) {
        ErrorTrap trap(display_);
        XTestFakeKeyEvent(display_.get(), key, False, CurrentTime);
        PV_TRY(trap.check());
        std::erase(held_, key);
        return {};
    }

  private:
    const XDisplay& display_;
    std::vector<unsigned int> held_;
};

class XTestPaste : public PasteKeystroke {
  public:
    explicit XTestPaste(std::unique_ptr<XDisplay> display) : display_(std::move(display)) {}

    Result<void> paste(WindowId) override {
        if (display_->lost()) {
            return fail("the X server went away");
        }
        follow_layout();
        wait_for_release();
        Display* display = display_->get();
        KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
        KeyCode v = XKeysymToKeycode(display, XK_v);
        if (ctrl == 0) {
            return fail("the keyboard layout has no Ctrl key");
        }
        if (v == 0) {
            return fail("the keyboard layout has no key for v");
        }
        HeldKeys keys(*display_);
        PV_TRY(with_context(keys.press(ctrl), "press ctrl"));
        PV_TRY(keys.press(v));
        PV_TRY(keys.release(v));
        PV_TRY(with_context(keys.release(ctrl), "release ctrl"));
        return {};
    }

  private:
    // The key that types v is looked up in the layout in use now.
    void follow_layout() {
        Display* display = display_->get();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            }
        }
    }

    // A key of the hotkey still held would join the chord (Ctrl+Shift+V, or
    // our own grab), so the keystroke waits until every key is up.
    void wait_for_release() {
        auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
        while (std::chrono::steady_clock::now() < deadline && !display_->lost()) {
            char keys[32] = {};
            XQueryKeymap(display_->get(), keys);
            if (std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; })) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::unique_ptr<XDisplay> display_;
};

}  // namespace

Result<std::unique_ptr<PasteKeystroke>> open_xtest_paste() {
    auto display = PV_TRY(open_display());
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
        return fail("the X server has no XTest extension");
    }
    return std::make_unique<XTestPaste>(std::move(display));
}

}  // namespace parlow::platform::x11
