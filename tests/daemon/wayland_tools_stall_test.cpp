#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "audio/wav.hpp"
#include "daemon/delivery.hpp"
#include "daemon/flow.hpp"
#include "daemon/loop.hpp"
#include "daemon/streaming.hpp"
#include "platform/wayland_tools/tools.hpp"
#include "support/flow_fixture.hpp"

// wl-copy while GNOME Shell holds the focus: it hangs until it gives up
// after 2 s. The stand-in tools keep each selection in a file; a file "hang"
// makes every wl-copy hang, "slow-primary" makes a primary-selection write
// take 1 s.
namespace parlow {
namespace {

using Clock = std::chrono::steady_clock;

// wl-copy's clipboard, noting every call the main thread makes but a read.
class WatchedClipboard : public platform::Clipboard {
  public:
    explicit WatchedClipboard(std::vector<std::string>& on_main)
        : tools_(platform::wayland_tools::open_clipboard()), on_main_(on_main) {}

    Result<std::optional<std::string>> text() override { return tools_->text(); }
    bool may_stall() const override { return tools_->may_stall(); }
    std::optional<uint64_t> fetches() override { return tools_->fetches(); }
    Result<void> set_text(std::string_view text) override {
        note("set_text");
        return tools_->set_text(text);
    }
    Result<void> take_primary() override {
        note("take_primary");
        return tools_->take_primary();
    }
    Result<void> give_back_primary() override {
        note("give_back_primary");
        return tools_->give_back_primary();
    }

  private:
    void note(std::string call) {
        if (std::this_thread::get_id() == main_) {
            on_main_.push_back(std::move(call));
        }
    }
    std::unique_ptr<platform::Clipboard> tools_;
    std::vector<std::string>& on_main_;
    std::thread::id main_ = std::this_thread::get_id();
};

struct StallFixture : test::FlowFixture {
    StallFixture() {
        state.config.clipboard = ClipboardMode::Keep;
        fs::create_directories(bin());
        env.set("PATH", bin().string());
        env.set("STUB_DIR", dir.path().string());
        tool("wl-copy",
             "f=\"$STUB_DIR/clipboard\"; [ \"$1\" = --primary ] && f=\"$STUB_DIR/primary\"\n"
             "[ -e \"$STUB_DIR/hang\" ] && exec /bin/sleep 30\n"
             "[ \"$1\" = --primary ] && [ -e \"$STUB_DIR/slow-primary\" ] && /bin/sleep 1\n"
             "case \"$*\" in *--clear*) /bin/rm -f \"$f\";; *) /bin/cat > \"$f\";; esac");
        tool("wl-paste",
             "f=\"$STUB_DIR/clipboard\"; case \"$*\" in *--primary*) f=\"$STUB_DIR/primary\";; "
             "esac\n"
             "[ -e \"$f\" ] || { echo 'Nothing is copied' >&2; exit 1; }; exec /bin/cat \"$f\"");
        test::write_text(file("clipboard"), "mine");
        test::write_text(file("primary"), "their selection");

        desktop->real_clipboard = std::make_unique<WatchedClipboard>(on_main);
        state.clipboard_retry.reset();
        auto retry = ClipboardRetry::start(desktop, state.events, std::chrono::milliseconds(20));
        EXPECT_TRUE(retry);
        state.clipboard_retry = std::move(*retry);

        fs::path wav = dir.path() / "clip.wav";
        EXPECT_TRUE(write_wav(wav, test::tone(1.0f), 16000));
        state.sound.fake_audio = wav.string();
        save_clipboard(state);
    }

    fs::path bin() const { return dir.path() / "bin"; }
    fs::path file(const std::string& name) const { return dir.path() / name; }
    void tool(const std::string& name, const std::string& body) {
        fs::path path = bin() / name;
        test::write_text(path,
                         "#!/bin/sh\necho \"$(/usr/bin/basename \"$0\") $*\" >> "
                         "\"$STUB_DIR/calls\"\n" +
                             body + "\n");
        chmod(path.c_str(), 0755);
    }
    std::string selection(const std::string& name) const {
        return fs::exists(file(name)) ? test::read_text(file(name)) : "(none)";
    }
    size_t calls(std::string_view call) const {
        std::string all = test::read_text(file("calls"));
        size_t count = 0;
        for (size_t at = all.find(call); at != std::string::npos; at = all.find(call, at + 1)) {
            ++count;
        }
        return count;
    }
    size_t count_in_log(std::string_view line) const {
        std::string all = log();
        size_t count = 0;
        for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    // The recording's start has kept the user's clipboard text ("mine").
    void deliver(std::string text) {
        state.target_window = platform::WindowId{7};
        state.capture_stopped = DaemonClock::now();
        set_phase(state, Phase::Decoding);
        deliver_transcript(state, Transcript{20.0f, state.generation->load(), std::move(text)});
    }
    // The main loop's pass once the restore after a paste is due; how long
    // it held the loop.
    Clock::duration restore_when_due() {
        std::this_thread::sleep_for(kRestoreDelay + std::chrono::milliseconds(20));
        auto start = Clock::now();
        restore_clipboard_when_due(state);
        return Clock::now() - start;
    }
    // Hands the retry thread's words to the main thread until `check` holds.
    bool handle_until(const std::function<bool()>& check) {
        return test::eventually([&] {
            std::optional<DaemonEvent> event;
            if (events.recv_for(std::chrono::milliseconds(10), event) == RecvStatus::Value) {
                handle_daemon_event(state, std::move(*event));
            }
            return check();
        });
    }

    ~StallFixture() {
        EXPECT_EQ(on_main, std::vector<std::string>{}) << "the main thread wrote the clipboard";
    }

    test::TempDir dir;
    test::ScopedEnv env;
    // Only the main thread writes it, and reads it once the test is over.
    std::vector<std::string> on_main;
};

constexpr auto kBound = std::chrono::milliseconds(500);

// A window nobody can name is pasted with Shift+Insert, from the primary
// selection too; a primary write that does not answer in time leaves Ctrl+V.
TEST(StallingClipboard, APrimarySelectionTooSlowForThePasteIsGivenBackAllTheSame) {
    StallFixture f;
    f.keystroke().chord = std::nullopt;
    test::write_text(f.file("slow-primary"), "");
    auto start = Clock::now();
    f.deliver("hello");
    EXPECT_LT(Clock::now() - start, 2 * kBound) << "the paste waited for the slow selection";
    EXPECT_EQ(f.keystroke().typed, (std::vector{platform::PasteChord::CtrlV}));
    EXPECT_EQ(f.selection("clipboard"), "hello ");

    // The write went through late: the selection holds the transcript.
    ASSERT_TRUE(test::eventually([&] { return f.selection("primary") == "hello "; }));
    fs::remove(f.file("slow-primary"));
    EXPECT_LT(f.restore_when_due(), kBound);
    EXPECT_TRUE(test::eventually([&] {
        return f.selection("primary") == "their selection" && f.selection("clipboard") == "mine";
    })) << f.log();

    // A streamed phrase is pasted the same way.
    test::write_text(f.file("slow-primary"), "");
    f.state.streaming.emplace().stream_window = platform::WindowId{7};
    start = Clock::now();
    ASSERT_TRUE(paste_streamed(f.state, "more", true));
    EXPECT_LT(Clock::now() - start, 2 * kBound);
    EXPECT_EQ(f.keystroke().typed.back(), platform::PasteChord::CtrlV);
    ASSERT_TRUE(test::eventually([&] { return f.selection("primary") == "more"; }));
    fs::remove(f.file("slow-primary"));
    EXPECT_LT(f.restore_when_due(), kBound);
    EXPECT_TRUE(test::eventually([&] { return f.selection("primary") == "their selection"; }));
}

TEST(StallingClipboard, APressWhileWlCopyHangsRecordsAtOnceAndNothingOfTheUsersIsLost) {
    StallFixture f;
    f.keystroke().chord = std::nullopt;
    f.deliver("hello");
    ASSERT_EQ(f.keystroke().typed, (std::vector{platform::PasteChord::ShiftInsert}));
    ASSERT_EQ(f.selection("primary"), "hello ");

    test::write_text(f.file("hang"), "");
    auto start = Clock::now();
    EXPECT_LT(f.restore_when_due(), kBound);
    handle_daemon_event(f.state, Toggle{});
    EXPECT_EQ(f.status().phase, Phase::Recording);
    EXPECT_LT(Clock::now() - start, kBound) << "the press waited on the clipboard";
    EXPECT_EQ(f.state.kept.saved_clipboard, "mine") << "kept for this recording's paste";

    // The primary selection is given back once wl-copy answers again; the
    // log says once that it could not be.
    ASSERT_TRUE(test::eventually([&] { return f.calls("wl-copy --primary") >= 3; },
                                 std::chrono::seconds(15)));
    fs::remove(f.file("hang"));
    EXPECT_TRUE(test::eventually([&] { return f.selection("primary") == "their selection"; }));
    EXPECT_EQ(f.count_in_log("clipboard: could not give the primary selection back: wl-copy did "
                             "not finish within 2000 ms; tried again every 20 ms"),
              1u)
        << f.log();
    EXPECT_EQ(f.count_in_log("clipboard: the primary selection has its old text again"), 1u);

    // The user's clipboard text goes back after this recording's paste.
    f.state.capture.reset();
    f.deliver("again");
    EXPECT_EQ(f.selection("clipboard"), "again ");
    EXPECT_LT(f.restore_when_due(), kBound);
    EXPECT_TRUE(test::eventually([&] {
        return f.selection("clipboard") == "mine" && f.selection("primary") == "their selection";
    })) << f.log();
}

TEST(StallingClipboard, ARestoreThatHangsWhileIdleIsTriedUntilTheUsersTextIsBack) {
    StallFixture f;
    f.deliver("hello");
    ASSERT_EQ(f.selection("clipboard"), "hello ");
    test::write_text(f.file("hang"), "");
    EXPECT_LT(f.restore_when_due(), kBound);
    ASSERT_TRUE(
        test::eventually([&] { return f.calls("wl-copy --type") >= 3; }, std::chrono::seconds(15)));
    EXPECT_EQ(f.selection("clipboard"), "hello ");
    EXPECT_TRUE(f.state.kept.restoring);

    fs::remove(f.file("hang"));
    EXPECT_TRUE(f.handle_until([&] { return !f.state.kept.restoring; }));
    EXPECT_EQ(f.selection("clipboard"), "mine");
    EXPECT_EQ(f.count_in_log("clipboard: could not restore: set the clipboard: wl-copy did not "
                             "finish within 2000 ms; tried again every 20 ms"),
              1u)
        << f.log();
    EXPECT_EQ(f.count_in_log("clipboard restored"), 1u);

    // Done: the next press reads the clipboard as ever, and keeps it.
    handle_daemon_event(f.state, Toggle{});
    EXPECT_EQ(f.status().phase, Phase::Recording);
    EXPECT_EQ(f.state.kept.saved_clipboard, "mine");
}

// A transcript left on the clipboard (the focus moved): the user's text is
// still owed at the next start, but only while the transcript is there.
TEST(StallingClipboard, AStartKeepsTheUsersOwedTextWithoutWritingIt) {
    for (bool copied_since : {false, true}) {
        StallFixture f;
        f.windows().front = platform::WindowId{8};
        f.deliver("hello");
        ASSERT_TRUE(f.keystroke().typed.empty());
        if (copied_since) {
            test::write_text(f.file("clipboard"), "newer");
        }
        handle_daemon_event(f.state, Toggle{});
        EXPECT_EQ(f.status().phase, Phase::Recording);
        EXPECT_EQ(f.state.kept.saved_clipboard, copied_since ? "newer" : "mine") << copied_since;
        EXPECT_EQ(f.selection("clipboard"), copied_since ? "newer" : "hello ") << copied_since;
    }
}

}  // namespace
}  // namespace parlow
