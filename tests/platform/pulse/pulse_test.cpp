// Capture against a real PulseAudio server of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "audio/capture.hpp"
#include "platform/sound.hpp"
#include "support/pulse_server.hpp"
#include "support/signal.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;

const std::string kUnplugged =
    "The requested device is no longer available. For example, it has been unplugged.";

class PulseCapture : public testing::Test {
  protected:
    PulseCapture() {
        for (const auto& [name, value] : server.client_env()) {
            env.set(name, *value);
        }
    }

    // Waits until the capture holds `frames` frames or has failed.
    static void wait_for_frames(const Capture& capture, uint64_t frames) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (captured_frames(*capture.samples, capture.channels) < frames &&
               !capture_error_text(*capture.error) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }

    test::IsolatedHome home;
    test::PulseServer server;
    test::ScopedEnv env;
};

TEST_F(PulseCapture, ListsTheSourcesByDescriptionWithoutMonitors) {
    auto names = list_input_devices();
    ASSERT_TRUE(names) << names.error().format_line();
    EXPECT_EQ(*names,
              (std::vector<std::string>{"Parlow Test Microphone", "Parlow Test Float Microphone"}));
}

TEST_F(PulseCapture, AServerWithOnlyAMonitorHasNoInputDevice) {
    server.unload_module(server.source_module("parlow_mic"));
    server.unload_module(server.source_module("parlow_float_mic"));

    auto names = list_input_devices();
    ASSERT_TRUE(names) << names.error().format_line();
    EXPECT_TRUE(names->empty());
    EXPECT_EQ(open_capture(platform::system_audio_host(), std::nullopt).error().format_line(),
              "no default input device");
    EXPECT_EQ(open_capture(platform::system_audio_host(), std::string()).error().format_line(),
              "no input device matching ; available: none");
}

TEST_F(PulseCapture, RecordsTheToneFromTheDefaultAndANamedSource) {
    struct Case {
        std::optional<std::string> request;
        std::string name;
        unsigned channels;
        uint32_t rate;
    };
    const Case cases[] = {
        {std::nullopt, "Parlow Test Microphone", 2, 48000},
        {"FLOAT", "Parlow Test Float Microphone", 1, 44100},
        {"parlow_float_mic", "Parlow Test Float Microphone", 1, 44100},
    };
    for (const auto& c : cases) {
        auto capture = open_capture(platform::system_audio_host(), c.request);
        ASSERT_TRUE(capture) << capture.error().format_line();
        EXPECT_EQ(capture->device_name, c.name);
        EXPECT_EQ(capture->channels, c.channels);
        EXPECT_EQ(capture->sample_rate, c.rate);

        // Fragments arrive while recording: the live read sees a growing total.
        wait_for_frames(*capture, c.rate / 10);
        LiveAudio first = samples_since(*capture, 0);
        EXPECT_GE(first.total_frames, c.rate / 10);
        wait_for_frames(*capture, first.total_frames + c.rate / 5);
        LiveAudio later = samples_since(*capture, first.total_frames);
        EXPECT_GT(later.total_frames, first.total_frames);
        EXPECT_EQ(later.samples.size(), later.total_frames - first.total_frames);

        EXPECT_EQ(capture_error_text(*capture->error), std::nullopt);
        CapturedAudio audio = finish_capture(std::move(*capture));
        ASSERT_GE(audio.samples.size(), (first.total_frames + c.rate / 5) * c.channels);
        // Past the filter's settling, the sine keeps its RMS of 0.5 / √2.
        auto tail = audio.samples.copy_from(audio.samples.size() / 2);
        EXPECT_NEAR(test::rms(tail), 0.3536, 0.01) << c.name;
    }
}

// A stream built is not yet recording: nothing reaches its callback before play().
TEST_F(PulseCapture, NothingIsDeliveredBeforePlay) {
    auto device = platform::system_audio_host().default_input_device();
    ASSERT_TRUE(device && *device);
    auto config = (*device)->default_input_config();
    ASSERT_TRUE(config) << config.error().format_line();
    std::atomic<int> blocks = 0;
    auto stream = (*device)->build_input_stream(
        *config, [&](const platform::InputBlock&) { ++blocks; },
        [](const platform::StreamError&) {});
    ASSERT_TRUE(stream) << stream.error().format_line();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(blocks, 0);

    ASSERT_TRUE((*stream)->play());
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (blocks == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(blocks, 0);
}

TEST_F(PulseCapture, TheDefaultInputFollowsTheServersChanges) {
    auto default_name = [] {
        auto capture = open_capture(platform::system_audio_host(), std::nullopt);
        if (!capture) {
            return capture.error().format_line();
        }
        std::string name = capture->device_name;
        finish_capture(std::move(*capture));
        return name;
    };
    ASSERT_EQ(default_name(), "Parlow Test Microphone");
    server.pactl({"set-default-source", "parlow_float_mic"});
    EXPECT_EQ(default_name(), "Parlow Test Float Microphone");
    server.pactl({"set-default-source", "parlow_mic"});
    EXPECT_EQ(default_name(), "Parlow Test Microphone");
    // The default's source gone, the server's next choice is taken.
    server.unload_module(server.source_module("parlow_mic"));
    EXPECT_EQ(default_name(), "Parlow Test Float Microphone");
}

TEST_F(PulseCapture, QueriesAndCapturesShareOneConnection) {
    // The server's client entries that are ours, as "Client #N" lines.
    auto ours = [&] {
        std::string listing = server.pactl({"list", "clients"});
        std::vector<std::string> clients;
        std::string current;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Client #")) {
                current = line;
            } else if (line.find("application.name = \"Parlow Voice\"") != std::string::npos) {
                clients.push_back(current);
            }
        }
        return clients;
    };
    ASSERT_TRUE(list_input_devices());
    std::vector<std::string> first = ours();
    ASSERT_EQ(first.size(), 1u) << "the connection stays after a query";
    for (int take = 0; take < 2; ++take) {
        auto capture = open_capture(platform::system_audio_host(), std::nullopt);
        ASSERT_TRUE(capture) << capture.error().format_line();
        wait_for_frames(*capture, 4800);
        EXPECT_EQ(ours(), first) << "take " << take;
        finish_capture(std::move(*capture));
    }
    EXPECT_EQ(ours(), first);
}

TEST_F(PulseCapture, UnloadingTheSourceFailsTheStreamWithTheUnpluggedText) {
    auto capture = open_capture(platform::system_audio_host(), std::string("float"));
    ASSERT_TRUE(capture) << capture.error().format_line();
    wait_for_frames(*capture, 4410);

    testing::internal::CaptureStderr();
    server.unload_module(server.source_module("parlow_float_mic"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!capture_error_text(*capture->error) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(capture_error_text(*capture->error), kUnplugged);
    finish_capture(std::move(*capture));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio: " + kUnplugged + "\n");
}

TEST_F(PulseCapture, AServerThatGoesAwayIsAStreamError) {
    auto capture = open_capture(platform::system_audio_host(), std::nullopt);
    ASSERT_TRUE(capture) << capture.error().format_line();
    testing::internal::CaptureStderr();
    server.stop();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!capture_error_text(*capture->error) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(capture_error_text(*capture->error),
              "A backend-specific error has occurred: Connection terminated");
}

TEST(PulseNoServer, EveryEntryFailsInWords) {
    test::IsolatedHome home;
    test::TempDir nowhere;
    test::ScopedEnv env;
    env.set("PULSE_SERVER", "unix:" + (nowhere / "no-server").string());

    auto names = list_input_devices();
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().format_line(),
              "enumerate input devices: connect to the sound server: Connection refused");

    auto by_default = open_capture(platform::system_audio_host(), std::nullopt);
    ASSERT_FALSE(by_default);
    EXPECT_EQ(by_default.error().format_line(),
              "no default input device: connect to the sound server: Connection refused");

    auto by_name = open_capture(platform::system_audio_host(), std::string("mic"));
    ASSERT_FALSE(by_name);
    EXPECT_EQ(by_name.error().outermost(), "enumerate input devices");
}

}  // namespace
}  // namespace parlow
