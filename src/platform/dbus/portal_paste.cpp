/*
 * Types the paste chord by sending key presses to the desktop portal over D-Bus. open_portal_paste
 * connects to the session bus and asks the interface's version before it builds the object;
 * prepare or the first paste then starts a thread that runs CreateSession, SelectDevices and Start
 * in that order. The thread hands its outcome over in opening_, and paste joins it before sending
 * a key, so the two threads do not share the connection at the same moment. The session path and a
 * refusal are remembered between pastes; a failed key drops the session and the next paste opens
 * another.
 */
#include "platform/dbus/portal_paste.hpp"

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/paths.hpp"
#include "core/fs.hpp"
#include "core/thread.hpp"
#include "platform/dbus/bus.hpp"
#include "platform/dbus/portal_hotkeys.hpp"
#include "platform/dbus/portal_request.hpp"

namespace parlow::platform::dbus {
namespace {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kNoRemoteDesktop = "this desktop offers no remote desktop";
// A bit of a mask: asked for as "types" in SelectDevices and tested in the "devices" that Start
// gives back.
constexpr uint32_t kKeyboard = 1;
// Kept until the user revokes it (version 2 of the interface).
constexpr uint32_t kPersistUntilRevoked = 2;
// X11 keysyms, the form NotifyKeyboardKeysym takes. The letter is the lowercase v; where a chord
// needs Shift, it is pressed as a key of its own.
constexpr int kControlL = 0xffe3;
constexpr int kShiftL = 0xffe1;
constexpr int kLetterV = 0x0076;
constexpr int kInsert = 0xff63;
constexpr const char* kTokenFile = "remote-desktop-token";
constexpr PortalRequests::Words kWords{kRemoteDesktop, "remote-desktop", "the remote keyboard",
                                       "the remote keyboard was declined"};

// Without a data folder there is no path: read_token then gives an empty text and keep_token does
// nothing, so the session still works but is not restored in a later run.
std::optional<fs::path> token_path() {
    auto dir = data_dir(DataScope::Local);
    if (!dir) {
        return std::nullopt;
    }
    return *dir / kTokenFile;
}

std::string read_token() {
    auto path = token_path();
    if (!path) {
        return "";
    }
    auto text = read_private_file(*path, 4096);
    return text ? *text : "";
}

// An empty token leaves the stored one as it is. A failed write is ignored, since the session
// already open does not depend on it.
void keep_token(const std::string& token) {
    auto path = token_path();
    if (path && !token.empty() && create_private_dir(path->parent_path(), Privacy::OwnerOnly)) {
        (void)write_file_atomic(*path, token, 0600);
    }
}

// The session is opened on a thread of its own, since the desktop may keep
// the user's consent dialog up for as long as it likes: the caller keeps
// answering meanwhile. The bus is that thread's until the answer is in, and
// the caller's again after.
class PortalPaste : public PasteKeystroke {
  public:
    PortalPaste(Bus bus, Waker waker, std::chrono::milliseconds limit, uint32_t version)
        : bus_(std::move(bus)),
          waker_(std::move(waker)),
          version_(version),
          requests_(bus_.get(), waker_, limit, kWords, stopped_) {}

    // The flag is set before the wake, so that an opening thread roused from its sleep finds it
    // set and gives up. The join must come before the members go, because the thread uses the bus,
    // the waker and opening_.
    ~PortalPaste() override {
        stopped_ = true;
        waker_.wake();
        if (opener_.joinable()) {
            opener_.join();
        }
    }

    // True means that paste has no opening to wait for, not that it will succeed: a remembered
    // refusal counts too. Only the answer is shared with the opening thread, so only it is read
    // under the lock.
    bool ready() override {
        if (!session_.empty() || refused_) {
            return true;
        }
        std::lock_guard lock(opening_.mutex);
        return opening_.answer.has_value();
    }

    // `done` runs at once on the caller's thread when nothing is left to wait for; otherwise it is
    // queued, and as a rule runs on the opening thread.
    void prepare(std::function<void()> done) override {
        bool added = false;
        if (!ready()) {
            std::lock_guard lock(opening_.mutex);
            // Asked again under the lock, since the answer may have come after ready() let go of
            // it. A callback queued then would not be called; here it is still unmoved and is
            // called below.
            if (!opening_.answer) {
                opening_.waiting.push_back(std::move(done));
                added = true;
            }
        }
        if (!added) {
            done();
            return;
        }
        start_opening();
    }

    // The portal's keys join the user's: a hotkey still held would turn
    // Ctrl+V into Ctrl+Shift+V, which a text field ignores.
    bool wait_for_release(std::span<const Chord>) override {
        return wait_for_shortcuts_released(kReleaseWait);
    }

    // The desktops with this portal tell no client which window is in front.
    std::optional<PasteChord> chord_for(WindowId) override { return std::nullopt; }

    Result<void> paste(WindowId, PasteChord chord) override {
        // A refusal stands for the run: the desktop is not asked again.
        if (refused_) {
            return fail(*refused_);
        }
        if (session_.empty()) {
            start_opening();
            auto opened = take_answer();
            if (!opened) {
                // Every failed opening ends up here, a timeout or a thread that could not start as
                // much as the user's no.
                refused_ = opened.error().format_line();
                return fail(*refused_);
            }
            session_ = std::move(*opened);
        }
        std::vector<int> modifiers;
        // CtrlV holds Control alone and ShiftInsert holds Shift alone; a chord that is neither
        // passes both tests and holds both, Control pressed first.
        if (chord != PasteChord::ShiftInsert) {
            modifiers.push_back(kControlL);
        }
        if (chord != PasteChord::CtrlV) {
            modifiers.push_back(kShiftL);
        }
        int letter = chord == PasteChord::ShiftInsert ? kInsert : kLetterV;
        // Starts as a success. The first key that fails leaves its error here, and the presses
        // after it are skipped.
        Result<void> typed;
        for (int modifier : modifiers) {
            typed = typed ? key(modifier, true) : typed;
        }
        typed = typed ? key(letter, true) : typed;
        typed = typed ? key(letter, false) : typed;
        // The modifiers go up on every path.
        Result<void> released;
        // Last pressed, first released: Control, Shift, v down, then v, Shift, Control up.
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
            auto up = key(*modifier, false);
            released = released ? up : released;
        }
        if (!typed) {
            return typed;
        }
        return released;
    }

  private:
    // What the two threads share. The mutex guards `answer` and `waiting`; an answer that is set
    // means the opening has ended and nobody has taken its outcome yet.
    struct Opening {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Result<std::string>> answer;
        std::vector<std::function<void()>> waiting;
    };

    // Does nothing while the thread runs or its answer waits to be taken.
    void start_opening() {
        // A thread whose function has returned stays joinable until take_answer joins it, so this
        // also holds back a second opening while an answer is waiting.
        if (opener_.joinable()) {
            return;
        }
        auto started = spawn_thread("portal-session", [this] {
            Result<std::string> opened = open();
            std::vector<std::function<void()>> waiting;
            {
                std::lock_guard lock(opening_.mutex);
                // The answer is set and the callbacks are taken under one lock: a prepare running
                // alongside either queued its callback in time to be called here, or sees the
                // answer and calls it itself.
                opening_.answer = std::move(opened);
                waiting = std::exchange(opening_.waiting, {});
            }
            opening_.answered.notify_all();
            // Called without the lock, since a callback that asks ready() would lock the same
            // mutex again and hang.
            for (auto& done : waiting) {
                done();
            }
        });
        if (started) {
            opener_ = std::move(*started);
            return;
        }
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard lock(opening_.mutex);
            // With no thread to give an answer, the error is stored as one; otherwise take_answer
            // would wait for ever.
            opening_.answer = std::unexpected(std::move(started).error());
            waiting = std::exchange(opening_.waiting, {});
        }
        for (auto& done : waiting) {
            done();
        }
    }

    // Waits for the opening thread's answer and makes the bus ours again.
    Result<std::string> take_answer() {
        std::optional<Result<std::string>> answer;
        {
            std::unique_lock lock(opening_.mutex);
            opening_.answered.wait(lock, [&] { return opening_.answer.has_value(); });
            // Taking the answer empties the slot, and the join below makes opener_ startable
            // again, so a session lost later can be reopened.
            answer = std::exchange(opening_.answer, std::nullopt);
        }
        if (opener_.joinable()) {
            // The answer is in before the callbacks have run, so this also waits for them. A
            // callback that waited for this thread in turn would hang both.
            opener_.join();
        }
        return std::move(*answer);
    }

    // Runs on the opening thread, so it returns the session path and leaves session_ alone. Each
    // request needs the one before: SelectDevices and Start name the session that CreateSession
    // made.
    Result<std::string> open() {
        Message created =
            PV_TRY(requests_.call("CreateSession", [](sd_bus_message* m, const std::string& token) {
                return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                             "session_handle_token", "s", "parlow_voice_paste");
            }));
        std::string session;
        int r = read_results(created.get(), [&](std::string_view key) {
            if (key != "session_handle") {
                return false;
            }
            // The handle is accepted as plain text or as an object path. An unreadable one becomes
            // empty and fails below like a missing one.
            session = read_path_variant(created.get()).value_or("");
            return true;
        });
        if (r < 0 || session.empty()) {
            return fail("the desktop gave no remote-desktop session");
        }
        std::string restore = version_ >= 2 ? read_token() : "";
        PV_TRY(requests_.call("SelectDevices", [&](sd_bus_message* m, const std::string& token) {
            int r = sd_bus_message_append(m, "o", session.c_str());
            // Opened by hand because the number of options varies: two below version 2, three from
            // version 2 on, four when a stored token goes along.
            r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "{sv}");
            r = r < 0 ? r
                      : sd_bus_message_append(m, "{sv}{sv}", "handle_token", "s", token.c_str(),
                                              "types", "u", kKeyboard);
            if (version_ >= 2) {
                r = r < 0 ? r
                          : sd_bus_message_append(m, "{sv}", "persist_mode", "u",
                                                  kPersistUntilRevoked);
                if (!restore.empty()) {
                    r = r < 0 ? r
                              : sd_bus_message_append(m, "{sv}", "restore_token", "s",
                                                      restore.c_str());
                }
            }
            return r < 0 ? r : sd_bus_message_close_container(m);
        }));
        Message started =
            PV_TRY(requests_.call("Start", [&](sd_bus_message* m, const std::string& token) {
                return sd_bus_message_append(m, "osa{sv}", session.c_str(), "", 1, "handle_token",
                                             "s", token.c_str());
            }));
        uint32_t devices = 0;
        std::string kept;
        r = read_results(started.get(), [&](std::string_view key) {
            if (key == "devices") {
                return sd_bus_message_read(started.get(), "v", "u", &devices) >= 0;
            }
            if (key == "restore_token") {
                kept = read_path_variant(started.get()).value_or("");
                return true;
            }
            return false;
        });
        // 3 contains the keyboard's bit and passes; 2, or the 0 left when the key is missing, does
        // not.
        if (r < 0 || (devices & kKeyboard) == 0) {
            return fail("the desktop gave the remote desktop no keyboard");
        }
        // Stored only once the session is known to have a keyboard. A new token replaces the one
        // that was sent.
        keep_token(kept);
        return session;
    }

    Result<void> key(int keysym, bool pressed) {
        Message call = PV_TRY(
            method_call(bus_.get(), kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym"));
        // The 0 is the number of options, so the dictionary is empty; the keysym and the state (1
        // down, 0 up) follow it.
        int r = sd_bus_message_append(call.get(), "oa{sv}iu", session_.c_str(), 0, keysym,
                                      pressed ? 1u : 0u);
        BusError error;
        // Waits at most 2 s (the limit is in microseconds) for each press or release.
        r = r < 0 ? r : sd_bus_call(bus_.get(), call.get(), 2'000'000, error.get(), nullptr);
        if (r < 0) {
            // A session the desktop closed is opened again at the next paste.
            session_.clear();
            return fail("the desktop refused the keystroke: " + error.text(r));
        }
        return {};
    }

    Bus bus_;
    Waker waker_;
    uint32_t version_;
    std::atomic<bool> stopped_{false};
    // Declared after bus_, waker_ and stopped_, since it is built from the raw bus pointer and
    // keeps references to the other two.
    PortalRequests requests_;
    // The main thread's alone.
    std::string session_;
    std::optional<std::string> refused_;
    Opening opening_;
    std::jthread opener_;
};

// Asked before each paste while the portal is not there, so it is short.
Result<uint32_t> remote_desktop_version(sd_bus* bus, const Waker& waker) {
    std::atomic<bool> stopped{false};
    PortalRequests probe(bus, waker, std::chrono::seconds(2), kWords, stopped);
    // One blocking call that looks at neither the flag nor the waker, so the 2 s are its only
    // bound.
    return probe.version(kNoRemoteDesktop);
}

}  // namespace

Result<std::unique_ptr<PasteKeystroke>> open_portal_paste(std::chrono::milliseconds limit) {
    Bus bus = PV_TRY(open_session_bus());
    Waker waker = PV_TRY(Waker::create());
    // A desktop without the interface fails here, before any session is asked for.
    uint32_t version = PV_TRY(remote_desktop_version(bus.get(), waker));
    return std::make_unique<PortalPaste>(std::move(bus), std::move(waker), limit, version);
}

void serve_portal_paste(DesktopParts& parts) {
    parts.paste_tool(PasteTool::Portal) = [] { return open_portal_paste(); };
}

}  // namespace parlow::platform::dbus
