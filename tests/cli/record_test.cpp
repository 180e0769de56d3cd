// `parlow-voice record`, with the WAV test input and with a real PulseAudio server.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/capture.hpp"
#include "audio/wav.hpp"
#include "platform/sound.hpp"
#include "support/pulse_server.hpp"
#include "support/signal.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The device-loss test expects this sentence twice, once in the line printed during capture and
// once in the final error.
const std::string kUnplugged =
    "The requested device is no longer available. For example, it has been unplugged.";

// The phase is worked out in double, so i / rate is no integer division, and only the finished
// sample is narrowed to float. The length in seconds is count / rate: 12000 samples at 8000 Hz
// last 1.5 s.
std::vector<float> sine(double frequency, double amplitude, uint32_t rate, size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / rate));
    }
    return samples;
}

// Runs the record command with its input, its output and the per-user folders all under one
// temporary folder. GoogleTest builds a new fixture for each test, so no recording is left over
// from another one.
class Record : public testing::Test {
  protected:
    ProcessResult record(const std::vector<std::string>& args, const Env& extra = {}) {
        Env env = test::isolated_env(dir.path());
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<std::string> words = {"record"};
        words.insert(words.end(), args.begin(), args.end());
        return test::run_program("parlow-voice", words, env);
    }

    // The path is the same on each call, so a test can hold only one such clip at a time. The
    // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
    fs::path fixture(std::span<const float> samples, uint32_t rate) {
        fs::path path = dir / "input.wav";
        EXPECT_TRUE(write_wav(path, samples, rate));
        return path;
    }

    fs::path out() const { return dir / "out.wav"; }

    test::TempDir dir;
};

TEST_F(Record, FakeAudioIsCapturedAtOnceAndWrittenAt16k) {
    // Zero seconds are asked for, yet the whole 12000 / 8000 = 1.50 s must be reported: the clip
    // is there from the start and does not arrive in real time.
    fs::path input = fixture(sine(440.0, 0.3, 8000, 12000), 8000);
    auto result = record({out().string(), "--seconds", "0"}, {{"PARLOW_VOICE_FAKE_AUDIO", input}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("capturing for 0.0s from fake audio (1.50s)\nwrote " +
                                       out().string() + " · 1.50s at 8000 Hz · peak 0.300 · gain "))
        << result.err;

    auto written = read_wav(out());
    ASSERT_TRUE(written) << written.error().format_line();
    EXPECT_EQ(written->format.sample_rate, 16000u);
    // 1.5 s at 16000 Hz is 24000 samples. Only the lower bound is checked, which leaves room for a
    // few extra samples from resampling.
    EXPECT_GE(written->samples.size(), 24000u);
}

TEST_F(Record, FakeAudioThatFailsWritesNothing) {
    fs::path input = fixture(sine(440.0, 0.3, 16000, 16000), 16000);
    // The clip is named through a different variable than in the test above, and the 1.00s in the
    // expected text shows that this one is honoured too.
    auto result =
        record({out().string(), "--seconds", "0.2"},
               {{"WALRUS_DICTATE_FAKE_AUDIO", input}, {"PARLOW_VOICE_FAKE_AUDIO_FAILS", ""}});
    EXPECT_EQ(result.exit_code, 1);
    // The capturing line comes first, so the loss is reported after the recording has begun, and
    // the missing file shows that partial audio is not saved.
    EXPECT_EQ(result.err,
              "capturing for 0.2s from fake audio (1.00s)\n"
              "Error: audio device failed: simulated device loss\n");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(Record, BadTestInputsAndDurationsFailBeforeCapturing) {
    fs::path empty = fixture({}, 16000);
    fs::path missing = dir / "missing.wav";
    struct Case {
        std::vector<std::string> args;
        Env env;
        int status;
        std::string err_start;
    };
    // Status 2 marks values refused while the command line is parsed, status 1 those refused by
    // the command itself. 1e39 is above the largest float, about 3.4e38, and stops at parsing;
    // 1e30 fits and reaches the 24-hour limit. Floats near 86400 lie 1/128 apart, so 86400.01
    // stays above the limit even in single precision. The --seconds=-1 row also names the empty
    // clip, and getting the duration error shows that durations are checked before the clip.
    const Case cases[] = {
        {{"--seconds", "1"},
         {{"PARLOW_VOICE_FAKE_AUDIO", empty}},
         1,
         "Error: fake audio " + empty.string() + " is empty\n"},
        {{"--seconds", "1"},
         {{"PARLOW_VOICE_FAKE_AUDIO", missing}},
         1,
         "Error: fake audio " + missing.string() + "\n\nCaused by:\n"},
        {{"--seconds=-1"}, {{"PARLOW_VOICE_FAKE_AUDIO", empty}}, 1, "Error: --seconds must"},
        {{"--seconds=-0.01"}, {}, 1, "Error: --seconds must"},
        {{"--seconds", "inf"}, {}, 2, "Error: "},
        {{"--seconds", "nan"}, {}, 2, "Error: "},
        {{"--seconds", "1e39"}, {}, 2, "Error: "},
        {{"--seconds", "86400.01"},
         {},
         1,
         "Error: --seconds must be at most 86400 (24 hours), not 86400.01\n"},
        {{"--seconds", "1e30"},
         {},
         1,
         "Error: --seconds must be at most 86400 (24 hours), not 1e+30\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {out().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto result = record(args, c.env);
        EXPECT_EQ(result.exit_code, c.status) << c.args.back();
        EXPECT_TRUE(result.err.starts_with(c.err_start)) << c.args.back() << ": " << result.err;
        // The capturing line is printed once recording starts, so its absence proves that the
        // failure came earlier.
        EXPECT_EQ(result.err.find("capturing"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out()));
    }
}

// Drives the sound layer in this process instead of through the program, to look at a capture
// before it is finished. The clip is 33075 samples at 22050 Hz, which is 1.5 s.
TEST(FakeAudio, HoldsTheWholeClipFromTheStart) {
    test::TempDir dir;
    fs::path input = dir / "clip.wav";
    ASSERT_TRUE(write_wav(input, sine(200.0, 0.5, 22050, 33075), 22050));
    test::ScopedEnv env;
    env.set("PARLOW_VOICE_FAKE_AUDIO", input.string()).set("PARLOW_VOICE_FAKE_AUDIO_FAILS", "1");
    platform::Sound sound = platform::open_sound();
    // The switches were read when the sound was chosen.
    env.unset("PARLOW_VOICE_FAKE_AUDIO").unset("PARLOW_VOICE_FAKE_AUDIO_FAILS");

    // The fake sound takes a device name that matches nothing and still opens.
    auto capture = open_capture(sound, std::string("ignored"));
    ASSERT_TRUE(capture) << capture.error().format_line();
    EXPECT_EQ(capture->device_name, "fake audio (1.50s)");
    EXPECT_EQ(capture->channels, 1u);
    EXPECT_EQ(capture->sample_rate, 22050u);
    // All frames are present right after opening, with no wait. The clip is mono, so the frame
    // count equals the sample count.
    EXPECT_EQ(captured_frames(*capture->samples, capture->channels), 33075u);
    EXPECT_EQ(capture_error_text(*capture->error), "simulated device loss");
    // The pending error does not cost any samples. Finishing takes the capture by move, so the
    // checks that read it have to come before this line.
    EXPECT_EQ(finish_capture(std::move(*capture)).samples.size(), 33075u);
}

// Adds a sound server that belongs to one test, so a test may unload its devices or stop it
// without disturbing the others.
class PulseRecord : public Record {
  protected:
    Env client() const { return server.client_env(); }

    test::PulseServer server;
};

TEST_F(PulseRecord, WritesTheToneAt16kWithTheExpectedLevel) {
    struct Case {
        std::vector<std::string> device;
        std::string name;
        uint32_t rate;
    };
    // The word "float" is enough to pick the device, so a part of the name matches whatever its
    // case. Without --device the default source is used. The two rates differ so that both
    // conversions to 16000 Hz are exercised.
    const Case cases[] = {
        {{"--device", "float"}, "Parlow Test Float Microphone", 44100},
        {{}, "Parlow Test Microphone", 48000},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {out().string(), "--seconds", "2"};
        args.insert(args.end(), c.device.begin(), c.device.end());
        auto result = record(args, client());
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(result.err.starts_with("capturing for 2.0s from " + c.name + "\nwrote "))
            << result.err;
        EXPECT_NE(result.err.find("s at " + std::to_string(c.rate) + " Hz · peak "),
                  std::string::npos);
        // The filter's start-up may lift the peak of the 0.5 sine a little; the
        // level then takes the smallest gain, 0.5.
        size_t peak_at = result.err.find("peak ");
        ASSERT_NE(peak_at, std::string::npos);
        // Adding 5 steps over "peak " itself, and stod stops at the first character after the
        // number.
        EXPECT_NEAR(std::stod(result.err.substr(peak_at + 5)), 0.5, 0.01) << result.err;
        EXPECT_TRUE(result.err.ends_with(" · gain 0.50\n")) << result.err;

        auto written = read_wav(out());
        ASSERT_TRUE(written) << written.error().format_line();
        EXPECT_EQ(written->format.sample_rate, 16000u);
        ASSERT_GE(written->samples.size(), 32000u) << c.name;
        // Skips the first half second and keeps the next full second, so that start-up and end
        // effects do not disturb the level and the pitch.
        auto middle = std::span(written->samples).subspan(8000, 16000);
        // The 0.5 sine times the gain of 0.5 has an amplitude of 0.25, and the RMS of a sine is
        // its amplitude over the square root of 2, here about 0.177.
        EXPECT_NEAR(test::rms(middle), 0.25 / std::sqrt(2.0), 0.01) << c.name;
        EXPECT_NEAR(test::tone_frequency(middle, 16000), 440.0, 5.0) << c.name;
        // Without this the second pass could read the file left by the first.
        fs::remove(out());
    }
}

TEST_F(PulseRecord, ADeviceThatGoesAwayEndsTheRecordingWithoutAFile) {
    ProcessResult result;
    // The run blocks until the program ends, so it needs a thread of its own while this one
    // removes the device. The result is written by that thread and may be read only after the
    // join.
    std::thread recording([&] { result = record({out().string(), "--seconds", "10"}, client()); });
    // Gives the program time to start capturing. If the device went away earlier, the run would
    // fail on opening and print different text.
    std::this_thread::sleep_for(1s);
    server.unload_module(server.source_module("parlow_mic"));
    recording.join();

    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "capturing for 10.0s from Parlow Test Microphone\naudio: " + kUnplugged +
                              "\nError: audio device failed: " + kUnplugged + "\n");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(PulseRecord, UnknownDeviceAndMissingServerFailInWords) {
    auto unknown = record({out().string(), "--device", "studio"}, client());
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err,
              "Error: no input device matching studio; available: Parlow Test Microphone, Parlow "
              "Test Float Microphone\n");

    // Stopping the server has to come second, because the first half needs it to list the
    // available devices.
    server.stop();
    auto gone = record({out().string()}, client());
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_TRUE(gone.err.starts_with("Error: no default input device\n\nCaused by:\n")) << gone.err;
    EXPECT_NE(gone.err.find("Connection refused"), std::string::npos) << gone.err;
    EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
}  // namespace parlow
