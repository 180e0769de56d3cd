#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "core/channel.hpp"
#include "daemon/decoder.hpp"
#include "daemon/loop.hpp"
#include "platform/desktop.hpp"
#include "support/support.hpp"

// A daemon's main-thread state on a desktop the test drives: a clipboard in
// memory, a keystroke that only counts, a window in front the test chooses,
// and the decoder's jobs kept for the test to read.
namespace parlow::test {

class FakeClipboard : public platform::Clipboard {
  public:
    Result<std::optional<std::string>> text() override;
    Result<void> set_text(std::string_view text) override;
    std::move_only_function<Result<void>()> begin_set_text(std::string_view text) override;
    std::optional<uint64_t> fetches() override { return fetched; }
    bool may_stall() const override { return stalls; }
    Result<void> take_primary() override {
        if (no_primary) {
            return fail("the compositor does not seem to support primary selection");
        }
        primary = content;
        return {};
    }
    Result<void> give_back_primary() override {
        primary.reset();
        return {};
    }

    // Nothing: the clipboard holds no text (it is empty, or holds an image).
    std::optional<std::string> content;
    bool refuse_reads = false;
    // Read by the retry thread too.
    std::atomic<bool> refuse_writes = false;
    // A clipboard whose writes may hang, as wl-copy's do.
    bool stalls = false;
    // A write begun takes place only once its answer is awaited, as late as
    // a clipboard served by its own thread may take it.
    bool answers_late = false;
    std::vector<std::string> writes;
    // Set: a clipboard that counts the fetches of its text, as X11's does.
    std::optional<uint64_t> fetched;
    // What the primary selection serves of ours, while it is taken.
    std::optional<std::string> primary;
    // A session without a primary selection: take_primary fails.
    bool no_primary = false;
    // Run as a read or a write begins, on the thread that asks.
    std::function<void()> on_read;
    std::function<void()> on_write;
};

class FakeKeystroke : public platform::PasteKeystroke {
  public:
    bool wait_for_release(std::span<const Chord> chords) override;
    std::optional<platform::PasteChord> chord_for(platform::WindowId) override { return chord; }
    Result<void> paste(platform::WindowId target, platform::PasteChord typed) override;
    bool ready() override { return is_ready; }
    void prepare(std::function<void()> done) override { prepared.push_back(std::move(done)); }

    // Whether the hotkey's keys are still held at the end of the wait.
    bool keys_held = false;
    // False: the desktop has not allowed typing yet; `prepared` keeps what
    // is to run once it has answered.
    bool is_ready = true;
    std::vector<std::function<void()>> prepared;
    // The window's chord; nothing for a window the session cannot name.
    std::optional<platform::PasteChord> chord = platform::PasteChord::CtrlV;
    // The chords typed, one per paste.
    std::vector<platform::PasteChord> typed;
    // The chords waited for, one list per wait.
    std::vector<std::vector<Chord>> waits;
    // Runs during the wait for the keys.
    std::function<void()> on_wait;

    std::optional<std::string> failure;
    std::vector<platform::WindowId> targets;
    // Runs as the chord is typed.
    std::function<void()> on_paste;
};

class FakeWindows : public platform::WindowTracker {
  public:
    std::optional<platform::WindowId> foreground() override { return front; }

    std::optional<platform::WindowId> front = platform::WindowId{7};
};

// Every paste tool types through the one recording keystroke; a tool left
// out of `tools` is refused with "<name> is not installed".
class FakeDesktop : public platform::Desktop {
  public:
    std::string_view session() const override { return "none"; }
    std::unique_ptr<platform::HotkeySource> hotkeys() override { return nullptr; }
    Result<std::unique_ptr<platform::TrayIcon>> add_tray_icon() override;
    Result<std::unique_ptr<platform::OverlaySurface>> create_overlay() override;
    std::shared_ptr<platform::Notifier> notifier() override { return nullptr; }
    platform::Clipboard& clipboard() override {
        return real_clipboard ? *real_clipboard : clipboard_;
    }
    std::string clipboard_name() override { return "test clipboard"; }
    platform::WindowTracker& windows() override { return windows_; }
    Result<platform::PasteKeystroke*> paste_tool(platform::PasteTool tool) override;

    FakeClipboard clipboard_;
    // Set: the clipboard is this one instead (wl-copy's, with stand-in tools).
    std::unique_ptr<platform::Clipboard> real_clipboard;
    FakeKeystroke keystroke_;
    FakeWindows windows_;
    std::set<platform::PasteTool> tools = {platform::PasteTool::XTest, platform::PasteTool::Wtype,
                                           platform::PasteTool::Ydotool};
};

class FlowFixture {
  public:
    FlowFixture();

    // Puts an open capture in the state whose samples the test appends.
    void give_capture(uint32_t rate = 16000, unsigned channels = 1);
    void append(const std::vector<float>& samples);

    // Waits for the next word of another thread (the retry thread, a paste
    // tool that was answered) and hands it to the main thread's step; false
    // when none came in time.
    bool handle_next_event();

    // Jobs sent to the decoder so far, oldest first.
    std::vector<DecodeJob> take_jobs();
    std::string log() const;
    // The history file's texts, oldest first.
    std::vector<std::string> history() const;
    DaemonStatus status() const { return state.status->copy(); }

    FakeClipboard& clipboard() { return desktop->clipboard_; }
    FakeKeystroke& keystroke() { return desktop->keystroke_; }
    FakeWindows& windows() { return desktop->windows_; }

    IsolatedHome home;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    Receiver<DecodeJob> jobs;
    // What the retry thread tells the main loop.
    Receiver<DaemonEvent> events;
    DaemonState state;
    std::shared_ptr<CaptureBuffer> buffer;
};

// A 440 Hz tone at amplitude 0.3.
std::vector<float> tone(float seconds, uint32_t rate = 16000);
std::vector<float> silence(float seconds, uint32_t rate = 16000);
std::vector<float> joined(std::initializer_list<std::vector<float>> pieces);

}  // namespace parlow::test
