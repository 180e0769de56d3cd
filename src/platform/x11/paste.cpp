/*
 * Types a paste chord into whatever X window has the keyboard focus, by faking key events through
 * XTest. One object holds its own connection and two caches, the keycodes of the chords and the
 * chord chosen for each window. The calls that wait for keys, choose a chord or paste first test
 * that the connection still stands, then drain its events, which is what empties stale caches. The
 * chord itself is sent through a guard object that lets go of the keys when the server reports an
 * error.
 */
#include "platform/x11/paste.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/x11/display.hpp"
#include "platform/x11/hotkeys.hpp"
#include "platform/x11/xlib_calls.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlow::platform::x11 {
namespace {

// Keys pressed through XTest. The chord goes to the server in one batch and
// is checked once at its end; should the check fail, or the chord end on any
// other path, every key pressed is released again, so no modifier stays down.
class HeldKeys {
  public:
    explicit HeldKeys(const XDisplay& display) : display_(display), trap_(display) {}
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;
    // After a successful check() the list is empty and nothing is sent. Otherwise each key pressed
    // gets a release, even one release() already sent, since that one may be what failed.
    ~HeldKeys() {
        if (display_.lost() || pressed_.empty()) {
            return;
        }
        for (unsigned int key : pressed_) {
            xlib().XTestFakeKeyEvent(display_.get(), key, False, CurrentTime);
        }
        // Pushes the releases out and waits until the server has handled them, while trap_ still
        // exists: members are destroyed only after this body.
        xlib().XSync(display_.get(), False);
    }

    void press(unsigned int key) {
        // Noted before the event is sent, so no key can be down without the destructor knowing of
        // it.
        pressed_.push_back(key);
        xlib().XTestFakeKeyEvent(display_.get(), key, True, CurrentTime);
    }

    void release(unsigned int key) {
        // The key stays in pressed_ on purpose: only check() can tell that its release arrived.
        xlib().XTestFakeKeyEvent(display_.get(), key, False, CurrentTime);
    }

    // One round trip for the whole chord.
    Result<void> check() {
        // On an error this returns early and leaves pressed_ filled, which makes the destructor
        // release the keys.
        PV_TRY(trap_.check());
        pressed_.clear();
        return {};
    }

  private:
    const XDisplay& display_;
    ErrorTrap trap_;
    std::vector<unsigned int> pressed_;
};

// The keys of the paste chords in the layout in use.
struct ChordKeys {
    // A keycode is 0 when the layout has no such key; paste() refuses a chord that needs one.
    KeyCode ctrl, shift, v, insert;
};

class XTestPaste : public PasteKeystroke {
  public:
    XTestPaste(std::unique_ptr<XDisplay> display, bool xwayland_only)
        : display_(std::move(display)), xwayland_only_(xwayland_only) {}

    // True once none of the chords' keys is down, false if one still is after kReleaseWait. A lost
    // connection also gives true, as there is nothing left to wait for; paste() reports the loss.
    bool wait_for_release(std::span<const Chord> chords) override {
        if (display_->lost()) {
            return true;
        }
        follow_layout();
        std::vector<KeyCode> codes = chord_codes(chords);
        auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
        for (;;) {
            char keys[32] = {};
            xlib().XQueryKeymap(display_->get(), keys);
            bool held = std::any_of(codes.begin(), codes.end(), [&](KeyCode code) {
                // The keymap has one bit per keycode, 256 in 32 bytes. Keycode 37 is byte 4 (37 /
                // 8), bit 5 (37 % 8).
                return (keys[code / 8] >> (code % 8)) & 1;
            });
            if (!held || display_->lost()) {
                return true;
            }
            // Tested after the keys are read, so they are read at least once however short the
            // wait.
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The window's WM_CLASS, or that of its client when it is a window
    // manager's frame. Kept per window until one of the windows read is
    // unmapped, reparented or destroyed (its class may change only while it
    // is withdrawn, and a destroyed window's id may come back). In a Wayland
    // session the target is no X window: the keys go to the X focus.
    std::optional<PasteChord> chord_for(WindowId target) override {
        if (display_->lost()) {
            return PasteChord::CtrlV;
        }
        // Must come before the lookup in chords_: a pending unmap or destroy event empties that
        // cache.
        follow_layout();
        Window window = static_cast<Window>(target.value);
        if (xwayland_only_) {
            int revert = 0;
            xlib().XGetInputFocus(display_->get(), &window, &revert);
        }
        if (auto known = chords_.find(window); known != chords_.end()) {
            return known->second;
        }
        Display* display = display_->get();
        // The window belongs to another program and can vanish between any two requests; without a
        // trap, Xlib's default handler would end the process.
        ErrorTrap trap(*display_);
        auto of = [&](Window read) -> std::optional<PasteChord> {
            // Events are asked for before the class is read, so a window unmapped just after the
            // reading is still noticed and its entry dropped.
            xlib().XSelectInput(display, read, StructureNotifyMask);
            XClassHint hint{};
            if (!xlib().XGetClassHint(display, read, &hint)) {
                return std::nullopt;
            }
            std::string instance = hint.res_name ? hint.res_name : "";
            std::string wm_class = hint.res_class ? hint.res_class : "";
            xlib().XFree(hint.res_name);
            xlib().XFree(hint.res_class);
            return paste_chord_for(instance, wm_class);
        };
        std::optional<PasteChord> chord = of(window);
        if (!chord) {
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (xlib().XQueryTree(display, window, &root, &parent, &children, &count)) {
                // Stops at the first child that yields a chord.
                for (unsigned int i = 0; i < count && !chord; ++i) {
                    chord = of(children[i]);
                }
                if (children) {
                    xlib().XFree(children);
                }
            }
        }
        PasteChord found = chord.value_or(PasteChord::CtrlV);
        // An answer is kept only if every request went through. After an error the window may be
        // gone or not watched, so the next call reads it again.
        if (trap.sync() == Success) {
            chords_[window] = found;
        }
        return found;
    }

    // The window is not used: XTest keys go to the window with the focus, as those of a real
    // keyboard do.
    Result<void> paste(WindowId, PasteChord chord) override {
        if (display_->lost()) {
            return fail("the X server went away");
        }
        follow_layout();
        if (xwayland_only_ && !xwayland_window_focused()) {
            return fail("no XWayland window has the keyboard focus");
        }
        // Bound by position to the fields of ChordKeys. All four have the same type, so reordering
        // the fields would compile and swap the keys.
        auto [ctrl, shift, v, insert] = chord_keys();
        // Only the keys this chord uses are required, and before any is pressed. A layout without
        // v can still paste with Shift+Insert: the tests for Ctrl and v are skipped for it.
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
                // Modifiers go down first and come up last, so the target sees the letter while
                // they are held.
                keys.press(ctrl);
                keys.press(v);
                keys.release(v);
                keys.release(ctrl);
                break;
            case PasteChord::CtrlShiftV:
                keys.press(ctrl);
                keys.press(shift);
                keys.press(v);
                keys.release(v);
                keys.release(shift);
                keys.release(ctrl);
                break;
            case PasteChord::ShiftInsert:
                keys.press(shift);
                keys.press(insert);
                keys.release(insert);
                keys.release(shift);
                break;
        }
        // The check runs before `keys` is destroyed, so its result decides whether the destructor
        // releases anything.
        return with_context(keys.check(), "type the paste chord");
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
        xlib().XGetInputFocus(display, &focus, &revert);
        // None of these names a particular window: no focus, focus that follows the pointer, or
        // the root itself.
        if (focus == None || focus == PointerRoot || focus == display_->root()) {
            return false;
        }
        auto clients = read_property(*display_, display_->root(),
                                     display_->atom("_NET_CLIENT_LIST"), XA_WINDOW, 1 << 16);
        if (!clients || !*clients || (*clients)->type != XA_WINDOW || (*clients)->format != 32) {
            // Without a usable client list there is nothing to compare with, so a focused window
            // counts, provided no request failed.
            return trap.sync() == Success;
        }
        std::vector<unsigned long> managed((*clients)->items);
        // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit systems, hence
        // sizeof(long) and not 4.
        std::memcpy(managed.data(), (*clients)->bytes.data(), managed.size() * sizeof(long));
        // The focus may be on an inner window, so its ancestors are tried too. With window 3
        // managed and the focus on its child 5, 5 is not in the list, its parent 3 is, and the
        // answer is true. Reaching the root means no managed window holds the focus.
        for (Window window = focus; window != None && window != display_->root();) {
            if (std::ranges::find(managed, window) != managed.end()) {
                return trap.sync() == Success;
            }
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!xlib().XQueryTree(display, window, &root, &parent, &children, &count)) {
                break;
            }
            // The children are not needed here, but Xlib allocated the list and the caller has to
            // free it.
            if (children) {
                xlib().XFree(children);
            }
            window = parent;
        }
        return false;
    }

    // The keys that type the chords are looked up in the layout in use now.
    void follow_layout() {
        Display* display = display_->get();
        // XNextEvent blocks on an empty queue, so it is called only while XPending reports an
        // event.
        while (xlib().XPending(display) > 0) {
            XEvent event;
            xlib().XNextEvent(display, &event);
            switch (event.type) {
                case MappingNotify:
                    // Xlib keeps its own copy of the keyboard mapping. It is refreshed here, so
                    // that the lookup after keys_ is reset finds the new keycodes.
                    xlib().XRefreshKeyboardMapping(&event.xmapping);
                    keys_.reset();
                    break;
                case UnmapNotify:
                case ReparentNotify:
                case DestroyNotify:
                    // The whole cache goes, because the event may name a child whose class was
                    // read, while the entry is filed under the outer window.
                    chords_.clear();
                    break;
                default:
                    break;
            }
        }
    }

    ChordKeys chord_keys() {
        if (!keys_) {
            Display* display = display_->get();
            keys_ = ChordKeys{xlib().XKeysymToKeycode(display, XK_Control_L),
                              xlib().XKeysymToKeycode(display, XK_Shift_L),
                              xlib().XKeysymToKeycode(display, XK_v),
                              xlib().XKeysymToKeycode(display, XK_Insert)};
        }
        return *keys_;
    }

    // The keys that type the chords, modifiers on either side included.
    std::vector<KeyCode> chord_codes(std::span<const Chord> chords) {
        Display* display = display_->get();
        std::vector<KeyCode> codes;
        auto add = [&](KeySym sym) {
            // Keycode 0 means the layout lacks the key, and it must not be looked up in the keymap
            // as if it were one.
            if (KeyCode code = xlib().XKeysymToKeycode(display, sym)) {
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
                // Meta keys count as Alt, so a chord with Alt waits for either kind to come up.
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
    // Empty until first needed and again after each mapping change.
    std::optional<ChordKeys> keys_;
    // Keyed by the window asked about, even when the class came from one of its children.
    std::unordered_map<Window, PasteChord> chords_;
};

}  // namespace

Result<std::unique_ptr<PasteKeystroke>> open_xtest_paste(bool xwayland_only) {
    auto display = PV_TRY(open_display());
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Asked once here, so that a server without XTest is reported on opening and not at the first
    // paste. The numbers it fills in are not used.
    if (!xlib().XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
        return fail("the X server has no XTest extension");
    }
    return std::make_unique<XTestPaste>(std::move(display), xwayland_only);
}

}  // namespace parlow::platform::x11
