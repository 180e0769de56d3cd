/*
 * Calls the steps of the daemon's main loop one by one on a state built by hand, then runs the
 * whole loop while a second thread sends it events. Results are read from three places: the shared
 * status, the log file in an isolated home, and the receiving end of the job channel. The steps
 * compare clock times held in the state, so most tests move those times into the past instead of
 * sleeping. The last test covers helpers used at startup.
 */
#include "daemon/loop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "daemon/startup.hpp"
#include "platform/headless/headless.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;

class Loop : public ::testing::Test {
  protected:
    // The state keeps the sending end for decode jobs and the fixture the receiving end, so a test
    // sees exactly what the loop would hand to the decoder. The config stamp is taken while no
    // file exists, so a first look at the missing file counts as no change.
    Loop() {
        auto [jobs, job_receiver] = make_channel<DecodeJob>();
        state.job_sender = std::move(jobs);
        this->job_receiver = std::move(job_receiver);
        state.status = std::make_shared<StatusCell>(DaemonStatus{});
        state.generation = std::make_shared<std::atomic<uint64_t>>(0);
        state.desktop = platform::headless_desktop();
        state.config_path = home.config_dir() / "config.toml";
        state.config_stamp = take_config_stamp(state.config_path);
        state.last_activity = state.capture_started = DaemonClock::now();
    }

    std::string log() const { return test::read_text(home.data_dir() / "log"); }

    // Writes the file with a stamp that differs from the one before.
    void write_config(const std::string& text) {
        test::write_text(state.config_path, text);
        // Two writes in quick succession can get the same modification time on a coarse file
        // clock. Moving it on by a second makes the change visible without a sleep.
        fs::last_write_time(state.config_path, fs::last_write_time(state.config_path) + 1s);
    }

    test::IsolatedHome home;
    DaemonState state;
    Receiver<DecodeJob> job_receiver;
};

// set_phase publishes the phase together with the generation, the seconds since capture_started
// and whether a stream is open, and it clears the stale level of 0.5. The upper bound of 30
// seconds only leaves room for a slow machine. Decoding keeps the stream open, and Idle is the
// step that drops it.
TEST_F(Loop, ThePhaseStepKeepsTheStatusInLine) {
    state.generation->store(7);
    state.capture_started = DaemonClock::now() - 1500ms;
    state.streaming.emplace();
    state.status->update([](DaemonStatus& s) { s.level = 0.5f; });
    set_phase(state, Phase::Recording);
    DaemonStatus recording = state.status->copy();
    EXPECT_EQ(recording.phase, Phase::Recording);
    EXPECT_EQ(recording.generation, 7u);
    EXPECT_GE(recording.seconds, 1.5f);
    EXPECT_LT(recording.seconds, 30.0f);
    EXPECT_EQ(recording.level, 0.0f);
    EXPECT_TRUE(recording.streaming);

    set_phase(state, Phase::Decoding);
    EXPECT_EQ(state.status->copy().seconds, 0.0f);
    EXPECT_TRUE(state.streaming);

    set_phase(state, Phase::Idle);
    EXPECT_FALSE(state.streaming);
    EXPECT_FALSE(state.status->copy().streaming);
    EXPECT_EQ(state.status->copy().phase, Phase::Idle);
}

// The revision counts configurations applied, not files read. It goes to 1 for the good file,
// stays there through the broken one, and reaches 2 when removing the file brings back the
// defaults and clears the error.
TEST_F(Loop, AChangedFileIsReadOnceAndAppliedWhileIdle) {
    watch_config(state);
    EXPECT_EQ(state.config_revision, 0u) << "an unchanged (missing) file is not read";

    write_config("paste = \"none\"\n");
    watch_config(state);
    EXPECT_EQ(state.config_revision, 1u);
    EXPECT_EQ(state.config.paste, PasteMode::None);
    EXPECT_EQ(state.status->copy().paste, "none");
    EXPECT_EQ(state.status->copy().config_revision, 1u);
    watch_config(state);
    EXPECT_EQ(state.config_revision, 1u);

    write_config("paste = 5\n");
    watch_config(state);
    // The second look finds the same stamp, so the broken file is neither parsed nor logged again.
    // The search for a second log line further down depends on this call.
    watch_config(state);
    std::optional<std::string> broken = state.status->copy().config_error;
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->starts_with("parse " + state.config_path.string()));
    EXPECT_EQ(state.config.paste, PasteMode::None) << "the configuration in force stays";
    std::string text = log();
    size_t first = text.find("] config not applied: parse ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("] config not applied: ", first + 1), std::string::npos);

    fs::remove(state.config_path);
    watch_config(state);
    EXPECT_EQ(state.config_revision, 2u);
    EXPECT_EQ(state.config, default_config());
    EXPECT_FALSE(state.status->copy().config_error);
}

// During a capture the new settings are parsed but parked in pending_config. The configuration in
// force and its revision stay as they were, so a recording ends under the settings it began with.
TEST_F(Loop, AConfigReadDuringACaptureWaits) {
    state.status->update([](DaemonStatus& s) { s.phase = Phase::Recording; });
    write_config("tones = false\n");
    watch_config(state);
    EXPECT_EQ(state.config_revision, 0u);
    ASSERT_TRUE(state.pending_config);
    EXPECT_FALSE(state.pending_config->tones);
    EXPECT_TRUE(state.config.tones);
    EXPECT_NE(log().find("] config read; waiting for the capture to finish\n"), std::string::npos);
}

// The first change leaves the hotkeys alone and must not ask for a restart. The second is still
// applied, as revision 2, and the log adds that the hotkey part needs a restart.
TEST_F(Loop, AHotkeyChangeNeedsARestart) {
    Config changed = state.config;
    changed.trailing_space = false;
    apply_config(state, changed);
    EXPECT_EQ(log().find("a hotkey change needs a daemon restart"), std::string::npos);
    changed.stream_hotkey = "ctrl+alt+s";
    apply_config(state, changed);
    EXPECT_NE(log().find("] config applied (revision 2)\n"), std::string::npos);
    EXPECT_NE(log().find("] a hotkey change needs a daemon restart\n"), std::string::npos);
}

// Stands in for a device: the samples are interleaved by channel, at 16000 Hz, and the error cell
// starts out fresh.
Capture capture_holding(std::vector<float> samples, unsigned channels) {
    Capture capture;
    capture.samples = std::make_shared<CaptureBuffer>(SampleBlocks(std::move(samples)));
    capture.error = std::make_shared<CaptureErrorCell>();
    capture.channels = channels;
    capture.sample_rate = 16000;
    return capture;
}

// The level measures how far the latest samples stray from their own mean. For 2, 0, 2, 0 the mean
// is 1 and each sample is 1 away, so the level is 1.
TEST_F(Loop, TheLevelMeterReadsTheLatestFrames) {
    struct Case {
        std::vector<float> samples;
        unsigned channels;
        float level;
    };
    // The last 2048 frames are a constant 0.25, which is pure offset and gives 0. A window
    // reaching back into the 0.9 part would give more than 0.
    std::vector<float> loud_then_quiet(4096, 0.9f);
    loud_then_quiet.insert(loud_then_quiet.end(), 2048, 0.25f);
    // 8192 samples in two channels are 4096 frames, and the last 2048 frames hold -0.5 on one
    // channel and 0.5 on the other. The expected 0.5 shows that the channels are not averaged into
    // one, which would cancel them, and that the window is counted in frames.
    std::vector<float> stereo(8192, 0.0f);
    for (size_t i = 4096; i < stereo.size(); ++i) {
        stereo[i] = i % 2 ? 0.5f : -0.5f;
    }
    const Case cases[] = {
        {{}, 1, 0.0f},
        {{1.0f, -1.0f, 1.0f, -1.0f}, 1, 1.0f},
        {{2.0f, 0.0f, 2.0f, 0.0f}, 1, 1.0f},  // the offset does not count
        {loud_then_quiet, 1, 0.0f},
        {stereo, 2, 0.5f},
    };
    for (const auto& c : cases) {
        state.capture = capture_holding(c.samples, c.channels);
        set_phase(state, Phase::Recording);
        state.capture_started = DaemonClock::now() - 2s;
        update_level(state);
        EXPECT_FLOAT_EQ(state.status->copy().level, c.level) << c.samples.size();
        EXPECT_GE(state.status->copy().seconds, 2.0f);
    }

    // A status of an older generation, or not recording, is left alone.
    state.generation->store(1);
    update_level(state);
    EXPECT_EQ(state.status->copy().level, 0.5f);
    // Leaving Recording sets level and seconds to 0. The meter must not bring them back, although
    // the capture still holds its samples.
    set_phase(state, Phase::Decoding);
    update_level(state);
    EXPECT_EQ(state.status->copy().level, 0.0f);
    EXPECT_EQ(state.status->copy().seconds, 0.0f);
}

// An unload needs a loaded recogniser, an idle phase and a full idle time: with a limit of 1
// minute, 59 seconds is too short and exactly 60 is enough. A fresh state counts as unloaded, so
// the first call sends nothing even after 61 seconds.
TEST_F(Loop, OneUnloadPerIdleSpell) {
    state.config.idle_unload_minutes = 1;
    state.last_activity = DaemonClock::now() - 61s;
    unload_when_idle(state);
    EXPECT_FALSE(job_receiver.try_recv()) << "nothing is loaded yet";

    state.recogniser_unloaded = false;
    state.last_activity = DaemonClock::now() - 59s;
    unload_when_idle(state);
    EXPECT_FALSE(job_receiver.try_recv()) << "not idle long enough";

    state.last_activity = DaemonClock::now() - 60s;
    state.status->update([](DaemonStatus& s) { s.phase = Phase::Decoding; });
    unload_when_idle(state);
    EXPECT_FALSE(job_receiver.try_recv()) << "busy";

    state.status->update([](DaemonStatus& s) { s.phase = Phase::Idle; });
    unload_when_idle(state);
    // The first call set recogniser_unloaded, so this one must not queue a second job.
    unload_when_idle(state);
    auto job = job_receiver.try_recv();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->kind, DecodeJob::Kind::Unload);
    EXPECT_FALSE(job_receiver.try_recv());
    EXPECT_TRUE(state.recogniser_unloaded);

    state.recogniser_unloaded = false;
    state.config.idle_unload_minutes = 0;
    unload_when_idle(state);
    EXPECT_FALSE(job_receiver.try_recv()) << "0 never unloads";
}

// Dropping the receiver closes the channel, so the send fails. The flag then stays false, which
// lets a later pass try again instead of taking the recogniser for unloaded.
TEST_F(Loop, AnUnloadTheDecoderNeverTookIsTriedAgain) {
    state.config.idle_unload_minutes = 1;
    state.recogniser_unloaded = false;
    state.last_activity = DaemonClock::now() - 120s;
    { auto gone = std::move(job_receiver); }
    unload_when_idle(state);
    EXPECT_FALSE(state.recogniser_unloaded);
}

TEST_F(Loop, QuietPassesRunUntilQuit) {
    auto [events, receiver] = make_channel<DaemonEvent>();
    // The thread sends through its own copy of the sender, and the one in the test keeps the
    // channel open after the thread ends. The first pause lets the loop settle into waiting; the
    // second gives a pass without events time to notice the file.
    std::thread sender([events = events, this] {
        std::this_thread::sleep_for(150ms);
        write_config("paste = \"ydotool\"\n");
        std::this_thread::sleep_for(300ms);
        events.send(Toggle{});
        events.send(Quit{});
        events.send(Toggle{});
    });
    run_main_loop(state, receiver);
    sender.join();
    EXPECT_EQ(state.config.paste, PasteMode::Ydotool) << "a quiet pass saw the new file";
    // The join above makes sure the last Toggle is already in the channel. Had the loop read on
    // past Quit, nothing would be left here.
    auto left = receiver.try_recv();
    ASSERT_TRUE(left) << "the loop ends at Quit, before later events";
    EXPECT_TRUE(std::holds_alternative<Toggle>(*left));
}

// next_quiet_pass gives the time at which the loop must wake even if no event comes, or the
// largest time point when nothing is due. With a limit of 5 minutes and 2 already idle, that is in
// 3 minutes. An overdue unload gives now plus kLoopWait, not a moment in the past.
TEST_F(Loop, QuietPassesComeOnlyWhenSomethingIsDue) {
    const auto now = DaemonClock::now();
    const auto soon = now + kLoopWait;
    const auto never = DaemonClock::time_point::max();
    const struct {
        const char* what;
        std::function<void(DaemonState&)> setup;
        DaemonClock::time_point due;
    } cases[] = {
        {"idle with the file watched", [](DaemonState&) {}, never},
        {"the file unwatched", [](DaemonState& s) { s.config_watched = false; }, soon},
        {"the file touched", [](DaemonState& s) { s.config_touched = true; }, soon},
        {"recording",
         [](DaemonState& s) {
             s.status->update([](DaemonStatus& d) { d.phase = Phase::Recording; });
         },
         soon},
        {"decoding",
         [](DaemonState& s) {
             s.status->update([](DaemonStatus& d) { d.phase = Phase::Decoding; });
         },
         never},
        {"streaming", [](DaemonState& s) { s.streaming.emplace(); }, soon},
        {"a clipboard restore waits", [&](DaemonState& s) { s.kept.restore_at = now; }, soon},
        {"the recogniser loaded, unload in 3 minutes",
         [&](DaemonState& s) {
             s.config.idle_unload_minutes = 5;
             s.recogniser_unloaded = false;
             s.last_activity = now - 2min;
         },
         now + 3min},
        {"an unload overdue",
         [&](DaemonState& s) {
             s.config.idle_unload_minutes = 1;
             s.recogniser_unloaded = false;
             s.last_activity = now - 2min;
         },
         soon},
        {"unloaded already",
         [&](DaemonState& s) {
             s.config.idle_unload_minutes = 1;
             s.last_activity = now - 2min;
         },
         never},
        {"never unloaded",
         [&](DaemonState& s) {
             s.config.idle_unload_minutes = 0;
             s.recogniser_unloaded = false;
         },
         never},
    };
    for (const auto& c : cases) {
        // Each row starts from a new state, so no setup leaks into the next. The status must exist
        // before setup runs, as some rows change the phase in it.
        DaemonState s;
        s.status = std::make_shared<StatusCell>(DaemonStatus{});
        s.config_watched = true;
        s.last_activity = now;
        c.setup(s);
        EXPECT_EQ(next_quiet_pass(s, now), c.due) << c.what;
    }
}

TEST_F(Loop, AWatchedFileIsReadWhenTheWatchTellsOfIt) {
    state.config_watched = true;
    auto [events, receiver] = make_channel<DaemonEvent>();
    // Plain bool is enough: the thread writes it, and the test reads it only after the join.
    bool read_untold = true;
    std::thread sender([events = events, &read_untold, this] {
        write_config("paste = \"ydotool\"\n");
        std::this_thread::sleep_for(300ms);
        // The file check comes first because no log exists until something has been logged. A line
        // found here would mean the loop had read the config before ConfigChanged was sent.
        read_untold = fs::exists(home.data_dir() / "log") &&
                      log().find("config applied") != std::string::npos;
        events.send(ConfigChanged{});
        std::this_thread::sleep_for(300ms);
        events.send(Quit{});
    });
    run_main_loop(state, receiver);
    sender.join();
    EXPECT_FALSE(read_untold) << "looked at the file without a word from the watch";
    EXPECT_EQ(state.config.paste, PasteMode::Ydotool) << "not read once told";
}

TEST(Startup, DecoderThreadsAndModelProblems) {
    // The count is held between 1 and 16, so 0 and -3 give 1 and 40 gives 16.
    EXPECT_EQ(decoder_thread_count(0), 1);
    EXPECT_EQ(decoder_thread_count(-3), 1);
    EXPECT_EQ(decoder_thread_count(4), 4);
    EXPECT_EQ(decoder_thread_count(40), 16);

    fs::path dir = "/models/batch";
    // Only files that are not Present are named, and a corrupt one is listed along with the
    // missing one. A check that failed altogether gives its own error text instead, with the
    // context in front.
    std::vector<FileCheck> checks = {{"encoder.onnx", "", FileStatus::Missing, 0},
                                     {"decoder.onnx", "", FileStatus::Present, 10},
                                     {"tokens.txt", "", FileStatus::Corrupt, 3}};
    EXPECT_EQ(model_problem(dir, checks),
              "no usable model in /models/batch (missing encoder.onnx, tokens.txt); run "
              "`parlow-voice model download`");
    checks[0].status = checks[2].status = FileStatus::Present;
    EXPECT_EQ(model_problem(dir, checks), std::nullopt);
    EXPECT_EQ(model_problem(dir, fail(Error("no access").context("check /models/batch"))),
              "check /models/batch: no access");

    auto token = make_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*token, *make_token());
}

}  // namespace
}  // namespace parlow
