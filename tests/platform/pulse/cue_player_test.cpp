// Cues played on a real PulseAudio server and recorded back from its speaker.
#include "platform/pulse/cue_player.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/capture.hpp"
#include "audio/cue.hpp"
#include "platform/sound.hpp"
#include "support/pulse_server.hpp"
#include "support/signal.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;

class PulseCue : public testing::Test {
  protected:
    PulseCue() {
        for (const auto& [name, value] : server.client_env()) {
            env.set(name, *value);
        }
        // The speaker's monitor as a source our capture may open.
        server.load_module("module-remap-source",
                           {"source_name=parlow_speaker_recorder", "master=parlow_speaker.monitor",
                            "source_properties=device.description=SpeakerRecorder"});
    }

    // A capture of the speaker that is already delivering.
    Capture record_speaker() {
        auto capture = open_capture(platform::open_sound(), std::string("speakerrecorder"));
        EXPECT_TRUE(capture) << capture.error().format_line();
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (captured_frames(*capture->samples, capture->channels) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return std::move(*capture);
    }

    test::PulseServer server;
    test::ScopedEnv env;
};

TEST_F(PulseCue, ACuePlaysIntoTheSpeaker) {
    Capture capture = record_speaker();
    uint64_t before = samples_since(capture, 0).total_frames;

    // The whole road of a cue: its file made in the data folder, read and played.
    test::TempDir data;
    auto player = platform::make_pulse_cue_player();
    auto played = play_cue_in(data.path(), CueKind::Start, *player);
    ASSERT_TRUE(played) << played.error().format_line();
    EXPECT_TRUE(fs::is_regular_file(cue_path(data.path(), CueKind::Start)));
    std::this_thread::sleep_for(500ms);

    LiveAudio heard = samples_since(capture, before);
    auto [first, last] = test::loud_span(heard.samples, 0.06f);
    ASSERT_LT(first, last) << "nothing was heard";
    float peak = 0.0f;
    for (float x : heard.samples) {
        peak = std::max(peak, std::abs(x));
    }
    EXPECT_NEAR(peak, 0.12f, 0.01f);
    // The 70 ms tone, less its fades, at 880 Hz.
    double seconds = static_cast<double>(last - first) / heard.sample_rate;
    EXPECT_NEAR(seconds, 0.065, 0.01);
    auto loud = std::span(heard.samples).subspan(first, last - first);
    EXPECT_NEAR(test::tone_frequency(loud, heard.sample_rate), 880.0, 30.0);
}

TEST_F(PulseCue, ANewCueCutsOffTheOneSounding) {
    Capture capture = record_speaker();
    uint64_t before = samples_since(capture, 0).total_frames;

    auto player = platform::make_pulse_cue_player();
    std::vector<float> long_tone(kCueRate * 2);
    for (size_t i = 0; i < long_tone.size(); ++i) {
        long_tone[i] = 0.3f * std::sin(2.0f * static_cast<float>(M_PI) * 440.0f * i / kCueRate);
    }
    ASSERT_TRUE(player->play(long_tone, kCueRate));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(player->play(cue_samples(CueKind::Stop), kCueRate));
    std::this_thread::sleep_for(700ms);

    LiveAudio heard = samples_since(capture, before);
    auto [first, last] = test::loud_span(heard.samples, 0.2f);
    ASSERT_LT(first, last) << "the long tone was not heard";
    // The long tone stopped within a fraction of its 2 s; the quieter cue came after it.
    EXPECT_LT(static_cast<double>(last - first) / heard.sample_rate, 0.6);
    auto [cue_first, cue_last] = test::loud_span(std::span(heard.samples).subspan(last), 0.06f);
    EXPECT_LT(cue_first, cue_last) << "the second cue was not heard";
    // From the end of its fade on, silence.
    size_t cue_end = last + cue_last + heard.sample_rate / 100;
    ASSERT_LT(cue_end, heard.samples.size());
    auto tail = std::span(heard.samples).subspan(cue_end);
    EXPECT_EQ(test::loud_span(tail, 0.01f).second, 0u);
}

TEST(PulseCueNoServer, PlayingFailsInWords) {
    test::TempDir nowhere;
    test::ScopedEnv env;
    env.set("PULSE_SERVER", "unix:" + (nowhere / "no-server").string());
    auto player = platform::make_pulse_cue_player();
    auto played = player->play(cue_samples(CueKind::Done), kCueRate);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().format_line(), "connect to the sound server: Connection refused");
}

}  // namespace
}  // namespace parlow
