/*
 * Holds system-wide key chords as passive grabs on the X root window and turns their presses into
 * the ids of the requests that asked for them. grab() has to come first: it fills the list of
 * grabs and the mask of lock modifiers that next_press() matches events against. next_press()
 * drains Xlib's queue, then sleeps in poll on both the connection and an eventfd. stop() sets an
 * atomic flag and writes to that eventfd, which ends the sleep. The grab list and the mask are
 * plain members, so grab() and next_press() must not run at the same time.
 */
#include "platform/x11/hotkeys.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "core/fd.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/xlib_calls.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace parlow::platform::x11 {
namespace {

// Keysyms of the characters outside Latin-1.
constexpr KeySym kUnicodeKeysyms = 0x01000000;

// Where the current modifier map holds each modifier; 0 when it holds none.
struct ModifierBits {
    // Masks, not indexes, so they can be ORed straight into the modifiers of a grab.
    unsigned ctrl = 0, shift = 0, alt = 0, super = 0, num_lock = 0, scroll_lock = 0;
};

// Asks the server because the keymap decides which of Mod1 to Mod5 carries Alt, Super or Num Lock.
// If the map can't be had, every field stays 0 and grab_one() refuses chords that need a modifier.
ModifierBits read_modifier_bits(Display* display) {
    ModifierBits bits;
    std::unique_ptr<XModifierKeymap, int (*)(XModifierKeymap*)> map(
        xlib().XGetModifierMapping(display), xlib().XFreeModifiermap);
    if (!map) {
        return bits;
    }
    // The first row found wins: Alt keys in both Mod1 and Mod4 leave alt at 8, so each field is
    // one bit at most.
    auto note = [](unsigned& bit, unsigned mask) {
        if (!bit) {
            bit = mask;
        }
    };
    // The rows come in the order of the mask bits: Shift, Lock, Control, Mod1 to Mod5. Row 2 thus
    // gives 1 << 2 = 4, which is ControlMask.
    for (int index = 0; index < 8; ++index) {
        unsigned mask = 1u << index;
        for (int slot = 0; slot < map->max_keypermod; ++slot) {
            KeyCode code = map->modifiermap[index * map->max_keypermod + slot];
            // Unused slots of a row are filled with keycode 0.
            if (code == 0) {
                continue;
            }
            int per_code = 0;
            std::unique_ptr<KeySym, int (*)(void*)> syms(
                xlib().XGetKeyboardMapping(display, code, 1, &per_code), xlib().XFree);
            // Looks at every keysym of the key, since a modifier may sit on a shifted level only.
            // A null list skips the loop.
            for (int level = 0; syms && level < per_code; ++level) {
                switch (syms.get()[level]) {
                    case XK_Control_L:
                    case XK_Control_R:
                        note(bits.ctrl, mask);
                        break;
                    case XK_Shift_L:
                    case XK_Shift_R:
                        note(bits.shift, mask);
                        break;
                    case XK_Alt_L:
                    case XK_Alt_R:
                        note(bits.alt, mask);
                        break;
                    case XK_Super_L:
                    case XK_Super_R:
                        note(bits.super, mask);
                        break;
                    case XK_Num_Lock:
                        note(bits.num_lock, mask);
                        break;
                    case XK_Scroll_Lock:
                        note(bits.scroll_lock, mask);
                        break;
                    default:
                        break;
                }
            }
        }
    }
    return bits;
}

// One entry per granted chord, however many lock variants were grabbed for it. `mods` holds only
// the modifiers the chord itself names.
struct Grab {
    int id = 0;
    KeyCode code = 0;
    unsigned mods = 0;
    bool down = false;  // pressed and not yet released: repeats are not presses
};

class X11Hotkeys : public HotkeySource {
  public:
    // Without a connection nothing is held, and grab() says why.
    X11Hotkeys(Result<std::unique_ptr<XDisplay>> display, UniqueFd wake) : wake_(std::move(wake)) {
        if (display) {
            display_ = std::move(*display);
        } else {
            unavailable_ = display.error().format_line();
        }
    }

    HotkeyGrant grab(std::span<const HotkeyRequest> requests) override {
        if (!display_) {
            return {std::vector<bool>(requests.size(), false), unavailable_};
        }
        Display* display = display_->get();
        // A held key then repeats as presses alone, without a release between them.
        xlib().XkbSetDetectableAutoRepeat(display, True, nullptr);
        ModifierBits bits = read_modifier_bits(display);
        HotkeyGrant grant;
        // Answers stand in request order, one per request, so a refused chord doesn't stop the
        // ones after it.
        for (const HotkeyRequest& request : requests) {
            grant.held.push_back(grab_one(request, bits));
        }
        return grant;
    }

    // Blocks until a held chord goes down. An empty result means no more presses will come: no
    // connection, a lost one, stop(), or a failed poll.
    std::optional<int> next_press() override {
        if (!display_) {
            return std::nullopt;
        }
        Display* display = display_->get();
        for (;;) {
            // The queue must be empty before poll: events that Xlib has already read no longer
            // make the descriptor readable, so a press could wait there unseen.
            while (!display_->lost() && xlib().XPending(display) > 0) {
                XEvent event;
                xlib().XNextEvent(display, &event);
                if (auto id = handle(event)) {
                    return id;
                }
            }
            if (display_->lost()) {
                return std::nullopt;
            }
            // A stop() that lands between this test and poll is not missed: nothing here reads the
            // eventfd, so it stays readable and poll returns at once.
            if (stopped_.load()) {
                return std::nullopt;
            }
            pollfd fds[2] = {{display_->fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                return std::nullopt;
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // Lets Xlib see the end of the connection and mark it lost.
                xlib().XPending(display);
            }
        }
    }

    std::optional<std::string> lost() const override {
        if (display_ && display_->lost() && !stopped_.load()) {
            return "the X server went away";
        }
        return std::nullopt;
    }

    void stop() override {
        // Set before the write, so that the woken thread finds the flag true.
        stopped_.store(true);
        if (wake_) {
            uint64_t one = 1;
            (void)!write(wake_.get(), &one, sizeof one);
        }
    }

  private:
    // All or nothing: the chord is recorded for handle() only when the server granted it under
    // every lock variant.
    bool grab_one(const HotkeyRequest& request, const ModifierBits& bits) {
        Display* display = display_->get();
        const Chord& chord = request.chord;
        KeyCode code = xlib().XKeysymToKeycode(display, chord_keysym(chord.key));
        // A wanted modifier without a bit has to be refused. Its 0 would drop out of the mask
        // below, and Ctrl+K would be grabbed as plain K.
        bool typable = code != 0 && (!chord.ctrl || bits.ctrl) && (!chord.shift || bits.shift) &&
                       (!chord.alt || bits.alt) && (!chord.win || bits.super);
        if (!typable) {
            return false;
        }
        unsigned mods = (chord.ctrl ? bits.ctrl : 0) | (chord.shift ? bits.shift : 0) |
                        (chord.alt ? bits.alt : 0) | (chord.win ? bits.super : 0);
        for (const Grab& held : grabs_) {
            // The server would let us grab it twice; the second would never fire.
            if (held.code == code && held.mods == mods) {
                return false;
            }
        }
        std::vector<unsigned> variants = lock_variants(bits, mods);
        // Must exist before the first XGrabKey: a refused grab arrives later as an X error, not as
        // a return value.
        ErrorTrap trap(*display_);
        for (unsigned locks : variants) {
            // The server compares modifiers exactly, hence one grab per variant. The async modes
            // keep the keyboard from freezing when a grab fires.
            xlib().XGrabKey(display, code, mods | locks, display_->root(), False, GrabModeAsync,
                            GrabModeAsync);
        }
        if (trap.sync() != Success) {
            // Another client holds at least one variant: let go of ours.
            for (unsigned locks : variants) {
                xlib().XUngrabKey(display, code, mods | locks, display_->root());
            }
            return false;
        }
        // The last variant has every lock bit used here; handle() strips these from events.
        ignored_ |= variants.back();
        grabs_.push_back({request.id, code, mods});
        return true;
    }

    // Every combination of the lock modifiers that are mapped, so that the
    // chord works whether Caps Lock, Num Lock or Scroll Lock is on; the last
    // one holds them all.
    static std::vector<unsigned> lock_variants(const ModifierBits& bits, unsigned mods) {
        std::vector<unsigned> locks;
        for (unsigned lock : {unsigned{LockMask}, bits.num_lock, bits.scroll_lock}) {
            // Skips locks that are not mapped, and a lock whose bit the chord itself needs, which
            // must keep its meaning.
            if (lock && !(lock & mods)) {
                locks.push_back(lock);
            }
        }
        std::vector<unsigned> variants;
        // Counts through the subsets: Caps Lock 2 and Num Lock 16 give 0, 2, 16 and 18. Subset 0
        // is there even without locks, so the list is never empty.
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            unsigned combination = 0;
            for (size_t i = 0; i < locks.size(); ++i) {
                if (subset & (1u << i)) {
                    combination |= locks[i];
                }
            }
            variants.push_back(combination);
        }
        return variants;
    }

    std::optional<int> handle(const XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) {
            return std::nullopt;
        }
        const XKeyEvent& key = event.xkey;
        constexpr unsigned kModifiers = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask |
                                        Mod3Mask | Mod4Mask | Mod5Mask;
        // Drops pointer button bits and locks. Ctrl+K with Num Lock on arrives as 4 | 16 = 20;
        // with 18 ignored, 4 is left and matches the grab.
        unsigned mods = key.state & kModifiers & ~ignored_;
        for (Grab& grab : grabs_) {
            if (grab.code != key.keycode) {
                continue;
            }
            // Releases match on the keycode alone, because the modifiers may have been let go
            // before the key.
            if (event.type == KeyRelease) {
                grab.down = false;
            } else if (grab.mods == mods && !grab.down) {
                grab.down = true;
                return grab.id;
            }
        }
        return std::nullopt;
    }

    // Filled only when display_ is null.
    std::string unavailable_;
    std::unique_ptr<XDisplay> display_;
    UniqueFd wake_;
    std::atomic<bool> stopped_{false};
    std::vector<Grab> grabs_;
    unsigned ignored_ = 0;  // the lock modifiers
};

}  // namespace

unsigned long chord_keysym(const ChordKey& key) {
    switch (key.kind) {
        case ChordKey::Kind::Space:
            return XK_space;
        case ChordKey::Kind::Enter:
            return XK_Return;
        case ChordKey::Kind::Tab:
            return XK_Tab;
        case ChordKey::Kind::Escape:
            return XK_Escape;
        case ChordKey::Kind::Backspace:
            return XK_BackSpace;
        case ChordKey::Kind::Function:
            // Function keysyms are consecutive: 5 gives XK_F1 + 4, which is XK_F5. Numbers start
            // at 1.
            return XK_F1 + key.function - 1;
        case ChordKey::Kind::Character: {
            char32_t c = key.character;
            bool latin1 = (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff);
            // Printable Latin-1 characters are their own keysyms, so 'a' is 0x61. Others are
            // offset: U+20AC becomes 0x010020AC.
            return latin1 ? KeySym{c} : kUnicodeKeysyms + c;
        }
    }
    return NoSymbol;
}

std::unique_ptr<HotkeySource> open_hotkeys() {
    Result<std::unique_ptr<XDisplay>> display = open_display();
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Without the eventfd stop() could not end the wait, so the connection is given up and grab()
    // reports this error instead. The caller gets an object either way.
    if (display && !wake) {
        display = fail_errno("make the hotkey thread's wake-up");
    }
    return std::make_unique<X11Hotkeys>(std::move(display), std::move(wake));
}

}  // namespace parlow::platform::x11
