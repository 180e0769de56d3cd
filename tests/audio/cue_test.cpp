/*
 * Checks cues from the generated tone, through the cached WAV file, to the call that plays on its
 * own and reports on standard error. RecordingPlayer takes the place of the sound output: play()
 * copies the cue into a channel and next() takes it out, so a test can wait for a cue played on
 * another thread. The play_cue_in tests pass a temporary directory and a player, and look at the
 * result that comes back. The play_cue tests have no result to look at, so they use an isolated
 * home and watch the player or standard error.
 */
#include "audio/cue.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "audio/wav.hpp"
#include "core/channel.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

struct Played {
    std::vector<float> samples;
    uint32_t rate;
};

// Hands every cue it is given to the test.
class RecordingPlayer final : public CuePlayer {
  public:
    // A structured binding cannot be used in a member initialiser list, so both ends start empty
    // and are moved in here.
    RecordingPlayer() {
        auto [sender, receiver] = make_channel<Played>();
        sender_ = std::move(sender);
        receiver_ = std::move(receiver);
    }

    Result<void> play(std::span<const float> samples, uint32_t rate) override {
        // The span only borrows the caller's samples, so they are copied before they go to whoever
        // calls next().
        sender_.send({{samples.begin(), samples.end()}, rate});
        return {};
    }

    // Waits ten seconds at most. If no cue comes the optional stays empty, so callers assert on it
    // before reading, and a lost cue fails the test instead of hanging it.
    std::optional<Played> next() {
        std::optional<Played> played;
        receiver_.recv_for(std::chrono::seconds(10), played);
        return played;
    }

  private:
    Sender<Played> sender_;
    Receiver<Played> receiver_;
};

// Lengths are counted at 48000 Hz: 3360 samples last 3360 / 48000 = 70 ms, 2160 last 45 ms and
// 4320 last 90 ms.
struct ToneCase {
    CueKind cue;
    const char* name;
    size_t samples;
    double hz;
};

const ToneCase kTones[] = {
    {CueKind::Start, "start", 3360, 880.0},
    {CueKind::Stop, "stop", 2160, 659.26},
    {CueKind::Done, "done", 4320, 587.33},
};

TEST(CueSamples, SineWithFiveMillisecondFades) {
    for (const auto& t : kTones) {
        EXPECT_EQ(cue_name(t.cue), t.name);
        std::vector<float> s = cue_samples(t.cue);
        ASSERT_EQ(s.size(), t.samples) << t.name;
        const size_t n = s.size();
        auto expected = [&](size_t i, double envelope) {
            return envelope * 0.12 * std::sin(2.0 * M_PI * t.hz * static_cast<double>(i) / 48000.0);
        };
        for (size_t i = 0; i < n; ++i) {
            // Five milliseconds are 240 samples. The fade in starts at 0 / 240, but the fade out
            // ends at 1 / 240, not at zero: with n = 2160, sample 1920 still has envelope 1,
            // sample 1921 has 239 / 240 and sample 2159 has 1 / 240.
            double envelope = i < 240 ? i / 240.0 : i + 240 > n ? (n - i) / 240.0 : 1.0;
            ASSERT_NEAR(s[i], expected(i, envelope), 1e-5) << t.name << " sample " << i;
            ASSERT_LE(std::fabs(s[i]), 0.12f);
        }
        EXPECT_EQ(s[0], 0.0f) << t.name;
        // Sample 240 is the first at full level; the tighter tolerances here pin both ends of the
        // fades.
        EXPECT_NEAR(s[240], expected(240, 1.0), 1e-6) << t.name;
        EXPECT_NEAR(s[n - 1], expected(n - 1, 1.0 / 240), 1e-7) << t.name;
    }
}

TEST(PlayCueIn, CreatesTheCacheFileAndPlaysIt) {
    TempDir dir;
    // Neither level of this path exists yet, so the call has to create the parent as well.
    fs::path data = dir / "data" / "parlow-voice";
    RecordingPlayer player;
    ASSERT_TRUE(play_cue_in(data, CueKind::Start, player));
    fs::path file = data / "cue-start.wav";
    auto clip = read_wav(file);
    ASSERT_TRUE(clip) << clip.error().format_line();
    EXPECT_EQ(clip->format.sample_rate, 48000u);
    EXPECT_EQ(clip->format.bits_per_sample, 16);
    std::vector<float> tone = cue_samples(CueKind::Start);
    ASSERT_EQ(clip->samples.size(), 3360u);
    for (size_t i = 0; i < tone.size(); ++i) {
        // Writing scales by 32767 and drops the fraction, reading divides by 32768. Repeating both
        // steps allows an exact comparison, though the clip differs slightly from the tone.
        ASSERT_EQ(clip->samples[i], static_cast<int16_t>(tone[i] * 32767.0f) / 32768.0f) << i;
    }
    auto played = player.next();
    ASSERT_TRUE(played);
    EXPECT_EQ(played->rate, 48000u);
    EXPECT_EQ(played->samples, clip->samples);
    // Private folder, as every folder of the data directory.
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    // Nothing left behind from writing it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST(PlayCueIn, AnExistingFilePlaysUntouched) {
    TempDir dir;
    RecordingPlayer player;
    // Two samples at 8000 Hz cannot be mistaken for the generated tone, so hearing them shows that
    // the file was used. 0.5 * 32767 = 16383.5 is stored as 16383, hence the values expected
    // below.
    ASSERT_TRUE(write_wav(dir / "cue-done.wav", std::vector<float>{0.5f, -0.5f}, 8000));
    std::string before = read_text(dir / "cue-done.wav");
    ASSERT_TRUE(play_cue_in(dir.path(), CueKind::Done, player));
    auto played = player.next();
    ASSERT_TRUE(played);
    EXPECT_EQ(played->rate, 8000u);
    EXPECT_EQ(played->samples, (std::vector<float>{16383 / 32768.0f, -16383 / 32768.0f}));
    EXPECT_EQ(read_text(dir / "cue-done.wav"), before);
}

TEST(PlayCueIn, FailuresSayWhatAndWhere) {
    TempDir dir;
    RecordingPlayer recording;
    SilentCuePlayer silent;
    // A plain file where a parent folder is needed, a WAV name holding text, and a directory under
    // a WAV name: one obstacle for each of the first three cases.
    write_text(dir / "file", "x");
    write_text(dir / "cue-stop.wav", "not a sound");
    fs::create_directories(dir / "cue-done.wav");
    struct Case {
        const char* name;
        fs::path data;
        CueKind cue;
        // A reference, because CuePlayer is an abstract interface here; both players are declared
        // before the cases and outlive them.
        CuePlayer& player;
        std::string message;
    };
    const std::string at = dir.path().string();
    const Case cases[] = {
        {"folder cannot be made", dir / "file" / "data", CueKind::Start, recording,
         "create " + at + "/file/data: Not a directory"},
        {"file cannot be read", dir.path(), CueKind::Stop, recording,
         "could not play " + at + "/cue-stop.wav: no RIFF tag found"},
        {"folder in the way", dir.path(), CueKind::Done, recording,
         "write " + at + "/cue-done.wav: Is a directory"},
        {"no sound output", dir.path(), CueKind::Start, silent,
         "could not play " + at + "/cue-start.wav: no sound output"},
    };
    for (const auto& c : cases) {
        auto played = play_cue_in(c.data, c.cue, c.player);
        ASSERT_FALSE(played) << c.name;
        EXPECT_EQ(played.error().format_line(), c.message) << c.name;
    }
    // An unreadable cue file is reported and left as it was, not replaced by a new tone.
    EXPECT_EQ(read_text(dir / "cue-stop.wav"), "not a sound");
}

TEST(PlayCueIn, ThreadsMakingTheSameFileLeaveOneWholeFile) {
    TempDir dir;
    RecordingPlayer player;
    std::vector<std::jthread> threads;
    std::mutex mutex;
    std::vector<std::string> errors;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (auto played = play_cue_in(dir.path(), CueKind::Stop, player); !played) {
                std::lock_guard lock(mutex);
                errors.push_back(played.error().format_line());
            }
        });
    }
    // Clearing the vector joins the threads. After that errors can be read without the lock, and
    // no thread can still use the mutex or errors, which are destroyed before the vector.
    threads.clear();
    // The streamed errors.front() is evaluated only when the check fails, so it is not called on
    // an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    for (int i = 0; i < 8; ++i) {
        auto played = player.next();
        ASSERT_TRUE(played);
        EXPECT_EQ(played->samples.size(), 2160u);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Standard error of this process while `body` runs, up to the first line.
std::string first_stderr_line(const std::function<void()>& body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // With this copy closed, descriptor 2 is the write end that remains here, so putting the old
    // standard error back also closes the pipe for writing.
    close(fds[1]);
    body();
    std::string line;
    pollfd ready{fds[0], POLLIN, 0};
    // The line may be written by another thread after body() has returned, so standard error stays
    // redirected until a newline arrives or ten seconds pass without data. Text that follows the
    // newline in the same read is kept, so a comparison with one line also notices it.
    while (line.find('\n') == std::string::npos && poll(&ready, 1, 10000) == 1) {
        char buffer[256];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fds[0]);
    return line;
}

TEST(PlayCue, PlaysOnItsOwnThroughTheInstalledPlayer) {
    test::IsolatedHome home;
    auto player = std::make_shared<RecordingPlayer>();
    set_cue_player(player);
    play_cue(CueKind::Done);
    auto played = player->next();
    // Taken out before the assertion, because a failed ASSERT returns at once and would leave the
    // player installed for later tests.
    set_cue_player(nullptr);
    ASSERT_TRUE(played);
    EXPECT_EQ(played->samples.size(), 4320u);
    EXPECT_TRUE(fs::is_regular_file(home.data_dir() / "cue-done.wav"));
}

TEST(PlayCue, ReportsOneLineOnStandardError) {
    test::IsolatedHome home;
    std::string line = first_stderr_line([] { play_cue(CueKind::Start); });
    EXPECT_EQ(line, "cue: could not play " + (home.data_dir() / "cue-start.wav").string() +
                        ": no sound output\n");

    test::ScopedEnv env;
    // With both variables gone there is no data directory to work out, so the message names no
    // file. The expected text above needs home.data_dir(), so it is built before this.
    env.unset("XDG_DATA_HOME").unset("HOME");
    line = first_stderr_line([] { play_cue(CueKind::Stop); });
    EXPECT_EQ(line, "cue: neither XDG_DATA_HOME nor HOME is set\n");
}

}  // namespace
}  // namespace parlow
