#include "platform/x11/paste.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/display.hpp"
#include "platform/x11/hotkeys.hpp"
#include "platform/x11/terminal_chords.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
    XTestPaste(std::unique_ptr<XDisplay> display, bool xwayland_only)
        : display_(std::move(display)), xwayland_only_(xwayland_only) {}

    bool wait_for_release(std::span<const Chord> chords) override {
        if (display_->lost()) {
            return true;
        }
        follow_layout();
        std::vector<KeyCode> codes = chord_codes(chords);
        auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
        for (;;) {
            char keys[32] = {};
            XQueryKeymap(display_->get(), keys);
            bool held = std::any_of(codes.begin(), codes.end(), [&](KeyCode code) {
                return (keys[code / 8] >> (code % 8)) & 1;
            });
            if (!held || display_->lost()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool pastes_primary(WindowId target) override {
        return !display_->lost() && chord_for(target) == PasteChord::ShiftInsert;
    }

    Result<void> paste(WindowId target) override {
        if (display_->lost()) {
            return fail("the X server went away");
        }
        follow_layout();
        if (xwayland_only_ && !xwayland_window_focused()) {
            return fail("no XWayland window has the keyboard focus");
        }
        Display* display = display_->get();
        PasteChord chord = chord_for(target);
        KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
        KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        KeyCode v = XKeysymToKeycode(display, XK_v);
        KeyCode insert = XKeysymToKeycode(display, XK_Insert);
        if (chord != PasteChord::ShiftInsert && ctrl == 0) {
            return fail("the keyboard layout has no Ctrl key");
        }
        if (chord != PasteChord::CtrlV && shift == 0) {
            return fail("the keyboard layout has no Shift key");
        }
        if (chord != PasteChord::ShiftInsert && v == 0) {
            return fail("the keyboard layout has no key for v");
        }
        if (chord == PasteChord::ShiftInsert && insert == 0) {
            return fail("the keyboard layout has no Insert key");
        }
        HeldKeys keys(*display_);
        switch (chord) {
            case PasteChord::CtrlV:
                PV_TRY(with_context(keys.press(ctrl), "press ctrl"));
                PV_TRY(keys.press(v));
                PV_TRY(keys.release(v));
                PV_TRY(with_context(keys.release(ctrl), "release ctrl"));
                break;
            case PasteChord::CtrlShiftV:
                PV_TRY(with_context(keys.press(ctrl), "press ctrl"));
                PV_TRY(with_context(keys.press(shift), "press shift"));
                PV_TRY(keys.press(v));
                PV_TRY(keys.release(v));
                PV_TRY(with_context(keys.release(shift), "release shift"));
                PV_TRY(with_context(keys.release(ctrl), "release ctrl"));
                break;
            case PasteChord::ShiftInsert:
                PV_TRY(with_context(keys.press(shift), "press shift"));
                PV_TRY(keys.press(insert));
                PV_TRY(keys.release(insert));
                PV_TRY(with_context(keys.release(shift), "release shift"));
                break;
        }
        return {};
    }

  private:
    // In a Wayland session the X focus is None, or a window of the
    // compositor's own, while a Wayland window is in front: only a window
    // the window manager manages (or one inside it) has the keyboard.
    bool xwayland_window_focused() {
        Display* display = display_->get();
        ErrorTrap trap(*display_);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == None || focus == PointerRoot || focus == display_->root()) {
            return false;
        }
        auto clients = read_property(*display_, display_->root(),
                                     display_->atom("_NET_CLIENT_LIST"), XA_WINDOW, 1 << 16);
        if (!clients || !*clients || (*clients)->type != XA_WINDOW || (*clients)->format != 32) {
            return trap.sync() == Success;
        }
        std::vector<unsigned long> managed((*clients)->items);
        std::memcpy(managed.data(), (*clients)->bytes.data(), managed.size() * sizeof(long));
        for (Window window = focus; window != None && window != display_->root();) {
            if (std::ranges::find(managed, window) != managed.end()) {
                return trap.sync() == Success;
            }
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
                break;
            }
            if (children) {
                XFree(children);
            }
            window = parent;
        }
        return false;
    }

    // The window's WM_CLASS, or that of its client when it is a window
    // manager's frame.
    PasteChord chord_for(WindowId target) {
        Display* display = display_->get();
        ErrorTrap trap(*display_);
        auto of = [&](Window window) -> std::optional<PasteChord> {
            XClassHint hint{};
            if (!XGetClassHint(display, window, &hint)) {
                return std::nullopt;
            }
            std::string instance = hint.res_name ? hint.res_name : "";
            std::string wm_class = hint.res_class ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
            return paste_chord_for(instance, wm_class);
        };
        Window window = static_cast<Window>(target.value);
        std::optional<PasteChord> chord = of(window);
        if (!chord) {
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, window, &root, &parent, &children, &count)) {
                for (unsigned int i = 0; i < count && !chord; ++i) {
                    chord = of(children[i]);
                }
                if (children) {
                    XFree(children);
                }
            }
        }
        (void)trap.sync();
        return chord.value_or(PasteChord::CtrlV);
    }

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

    // The keys that type the chords, modifiers on either side included.
    std::vector<KeyCode> chord_codes(std::span<const Chord> chords) {
        Display* display = display_->get();
        std::vector<KeyCode> codes;
        auto add = [&](KeySym sym) {
            if (KeyCode code = XKeysymToKeycode(display, sym)) {
                codes.push_back(code);
            }
        };
        for (const Chord& chord : chords) {
            add(chord_keysym(chord.key));
            if (chord.ctrl) {
                add(XK_Control_L);
                add(XK_Control_R);
            }
            if (chord.shift) {
                add(XK_Shift_L);
                add(XK_Shift_R);
            }
            if (chord.alt) {
                add(XK_Alt_L);
                add(XK_Alt_R);
                add(XK_Meta_L);
                add(XK_Meta_R);
            }
            if (chord.win) {
                add(XK_Super_L);
                add(XK_Super_R);
            }
        }
        return codes;
    }

    std::unique_ptr<XDisplay> display_;
    bool xwayland_only_;
};

}  // namespace

Result<std::unique_ptr<PasteKeystroke>> open_xtest_paste(bool xwayland_only) {
    auto display = PV_TRY(open_display());
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
        return fail("the X server has no XTest extension");
    }
    return std::make_unique<XTestPaste>(std::move(display), xwayland_only);
}

}  // namespace parlow::platform::x11
