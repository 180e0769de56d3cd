/*
 * Checks audio capture against a FakeHost, so no sound hardware is needed. Tests describe devices
 * with FakeDeviceSpec, open a capture, and then play the driver's part by calling on_data and
 * on_error on host.last_stream; the results are read back through the capture's sample buffer and
 * error cell. Other tests build SampleBlocks or a Capture by hand to check reading and mixing
 * without a stream. Error texts are compared word for word, so rewording a message means changing
 * it here too.
 */
#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>

#include "audio/audio.hpp"
#include "support/fake_host.hpp"

namespace parlow {
namespace {

using platform::InputBlock;
using platform::SampleFormat;
using platform::StreamError;
using test::FakeDeviceSpec;
using test::FakeHost;

// An empty optional stands for a device whose name cannot be read. Everything but the name keeps
// the defaults of FakeDeviceSpec, which the tests below rely on for two channels at 48000 Hz.
FakeHost host_with(std::vector<std::optional<std::string>> names) {
    FakeHost host;
    for (auto& name : names) {
        FakeDeviceSpec sample_spec;
        sample_spec.name = std::move(name);
        host.devices.push_back(std::move(sample_spec));
    }
    return host;
}

std::vector<float> stored(const Capture& capture) {
    // A read that yields no value, as from a poisoned buffer, becomes an empty list, so a test
    // fails on the size and not on a missing value.
    return capture.samples->read([](const SampleBlocks& s) { return s.copy_from(0); })
        .value_or(std::vector<float>{});
}

void poison(CaptureBuffer& buffer) {
    // The exception has to end inside write, as nothing here catches it; what remains is a buffer
    // that counts as poisoned.
    buffer.write([](SampleBlocks&) { throw std::runtime_error("holder failed"); });
}

TEST(OpenCapture, ChoosesTheFirstDeviceWhoseNameContainsTheRequestInAnyCase) {
    struct Case {
        std::string request;
        std::string chosen;
    };
    // "usb" fits two devices and the earlier one wins. The empty request is contained in every
    // name, so it takes the first readable one and passes over the unnamed device at the front.
    // "ÄUß" only fits "Äußeres" if letters outside ASCII are compared without case as well.
    const Case cases[] = {
        {"usb", "USB Headset"}, {"HEADSET", "USB Headset"},  {"", "Built-in Audio"},
        {"mic", "usb mic"},     {"ÄUß", "Mikrofon Äußeres"},
    };
    for (const auto& c : cases) {
        FakeHost host = host_with(
            {std::nullopt, "Built-in Audio", "USB Headset", "usb mic", "Mikrofon Äußeres"});
        auto capture = open_capture(host, c.request);
        ASSERT_TRUE(capture) << c.request << ": " << capture.error().format_line();
        EXPECT_EQ(capture->device_name, c.chosen) << c.request;
        // open_capture must also start the stream, not just build it.
        EXPECT_TRUE(host.last_stream->playing);
    }
}

TEST(OpenCapture, ARequestAlsoMatchesTheSoundSystemsNameOfTheDevice) {
    struct Case {
        std::string request;
        std::string chosen;
    };
    // "analog-stereo" and "LOGITECH" occur only in the system names, and "alsa_input" occurs in
    // both of them, so the first device wins. The capture still reports the readable name,
    // whichever name matched.
    const Case cases[] = {
        {"analog-stereo", "Built-in Audio"},
        {"LOGITECH", "USB Headset"},
        {"usb", "USB Headset"},
        {"alsa_input", "Built-in Audio"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        for (auto [name, system_name] :
             {std::pair<std::optional<std::string>, std::string>{
                  "Built-in Audio", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
              {"USB Headset", "alsa_input.usb-Logitech_Headset-00.mono-fallback"}}) {
            FakeDeviceSpec device;
            device.name = name;
            device.system_name = system_name;
            host.devices.push_back(device);
        }
        auto capture = open_capture(host, c.request);
        ASSERT_TRUE(capture) << c.request << ": " << capture.error().format_line();
        EXPECT_EQ(capture->device_name, c.chosen) << c.request;
    }
}

TEST(OpenCapture, ARequestThatMatchesNothingListsTheReadableNames) {
    // The unnamed device in the middle must leave no gap or empty entry in the list of the
    // message.
    FakeHost host = host_with({"Built-in Audio", std::nullopt, "USB Headset"});
    auto capture = open_capture(host, "Studio");
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().format_line(),
              "no input device matching Studio; available: Built-in Audio, USB Headset");
    // A failed search must not have built a stream.
    EXPECT_EQ(host.last_stream, nullptr);

    FakeHost empty = host_with({std::nullopt});
    EXPECT_EQ(open_capture(empty, "Studio").error().format_line(),
              "no input device matching Studio; available: none");

    // A device whose name cannot be read is passed over, its sound-system name too.
    FakeHost unnamed = host_with({std::nullopt});
    // The system name would match "Studio" without case, which shows that the missing readable
    // name alone rules the device out.
    unnamed.devices[0].system_name = "studio_mic";
    EXPECT_EQ(open_capture(unnamed, "Studio").error().format_line(),
              "no input device matching Studio; available: none");
}

TEST(OpenCapture, EnumerationFailureIsReportedUnderItsContext) {
    FakeHost host = host_with({"Built-in Audio"});
    host.enumerate_error = "Connection refused";
    // "built" would match the device, so the message proves that the failed enumeration is
    // reported before any name is compared.
    EXPECT_EQ(open_capture(host, "built").error().format_line(),
              "enumerate input devices: Connection refused");
    EXPECT_EQ(list_input_devices(host).error().format_line(),
              "enumerate input devices: Connection refused");
}

TEST(OpenCapture, DefaultDeviceAndItsName) {
    FakeHost host = host_with({"Built-in Audio", std::nullopt});
    // The default device is the one without a readable name, so the capture falls back to "input".
    // An unreadable name rules a device out in a search, but not as the default.
    host.default_index = 1;
    auto capture = open_capture(host, std::nullopt);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->device_name, "input");
    EXPECT_EQ(capture->channels, 2u);
    EXPECT_EQ(capture->sample_rate, 48000u);

    // With neither an index nor an error the host simply has no default device, and the message
    // stands alone.
    host.default_index.reset();
    EXPECT_EQ(open_capture(host, std::nullopt).error().format_line(), "no default input device");

    // The index is still unset here. The host's own error now sits beneath the same message:
    // outermost gives the message alone, format_line the whole chain.
    host.default_error = "Connection refused";
    auto failed = open_capture(host, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().outermost(), "no default input device");
    EXPECT_EQ(failed.error().format_line(), "no default input device: Connection refused");
}

TEST(OpenCapture, FailuresOfEachStepCarryTheirContextAndAdvice) {
    struct Case {
        const char* what;
        FakeDeviceSpec sample_spec;
        std::string message;
    };
    // Starts from a working device and breaks one setting, so that only the step under test can
    // fail.
    auto sample_spec = [](auto change) {
        FakeDeviceSpec s;
        s.name = "Mic";
        change(s);
        return s;
    };
    // The cases follow the order in which a capture is opened: configuration, format, build, play.
    // Known causes are turned into advice with the context in brackets, while "Bad state" fits no
    // advice and stays behind its context. The run of 18 spaces is part of the expected text.
    const Case cases[] = {
        {"configuration", sample_spec([](auto& s) { s.config_error = "Access denied"; }),
         "microphone access is off: Settings > Privacy & security > Microphone," +
             std::string(18, ' ') +
             "then allow this app in the PulseAudio/PipeWire sound settings (open the "
             "microphone)"},
        {"format", sample_spec([](auto& s) { s.config.format = SampleFormat::I24; }),
         "open Mic: unsupported sample format I24"},
        {"format", sample_spec([](auto& s) { s.config.format = SampleFormat::F64; }),
         "open Mic: unsupported sample format F64"},
        {"build", sample_spec([](auto& s) { s.build_error = "Device or resource busy"; }),
         "the microphone is being used by another program (open Mic)"},
        {"build", sample_spec([](auto& s) { s.build_error = "No such entity"; }),
         "no microphone is connected (open Mic)"},
        {"play", sample_spec([](auto& s) { s.play_error = "Bad state"; }),
         "start capture: Bad state"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.devices.push_back(c.sample_spec);
        auto capture = open_capture(host, "mic");
        ASSERT_FALSE(capture) << c.what;
        EXPECT_EQ(capture.error().format_line(), c.message) << c.what;
        // The context is written into the message itself, so the error has one link and not a
        // chain.
        EXPECT_EQ(capture.error().chain().size(), 1u) << c.what;
    }
}

TEST(ExplainDeviceError, TheFirstGroupWithAHitInTheWholeChainDecides) {
    struct Case {
        std::vector<std::string> chain;  // outermost first
        std::string message;
    };
    const std::string access =
        "microphone access is off: Settings > Privacy & security > Microphone," +
        std::string(18, ' ') +
        "then allow this app in the PulseAudio/PipeWire sound settings (ctx)";
    // The group decides before the depth: with "device in use" outside and "access denied" beneath
    // it, the access advice is still expected. The hits may be words in any case or error codes.
    // When nothing hits, as in the last case, only the outermost text follows the context and
    // "Timeout" is dropped.
    const Case cases[] = {
        {{"Access is denied. (0x80070005)"}, access},
        {{"open", "PERMISSION DENIED"}, access},
        {{"E_ACCESSDENIED"}, access},
        {{"device in use", "access denied"}, access},
        {{"wrapper", "Device or resource busy"},
         "the microphone is being used by another program (ctx)"},
        {{"0x8007001F"}, "the microphone is being used by another program (ctx)"},
        {{"Element not found."}, "no microphone is connected (ctx)"},
        {{"no default input device"}, "no microphone is connected (ctx)"},
        {{"No such file or directory"}, "no microphone is connected (ctx)"},
        {{"stream failed", "Timeout"}, "ctx: stream failed"},
    };
    for (const auto& c : cases) {
        // The chain is listed outermost first, but an Error is built from the inside out, so the
        // last entry starts it and the others are wrapped around it in reverse. A chain of one
        // entry skips the loop.
        Error error(c.chain.back());
        for (auto it = c.chain.rbegin() + 1; it != c.chain.rend(); ++it) {
            error.context(*it);
        }
        Error explained = explain_device_error("ctx", error);
        EXPECT_EQ(explained.format_line(), c.message) << c.chain.front();
        EXPECT_EQ(explained.chain().size(), 1u);
    }
}

TEST(ListInputDevices, GivesReadableNamesInOrder) {
    FakeHost host = host_with({"B", std::nullopt, "A"});
    auto names = list_input_devices(host);
    ASSERT_TRUE(names);
    // "B" stays before "A", so the names keep the host's order and are not sorted.
    EXPECT_EQ(*names, (std::vector<std::string>{"B", "A"}));
}

TEST(DataCallback, ConvertsEveryAcceptedFormatToFloat) {
    struct Case {
        SampleFormat format;
        InputBlock block;
        float expected;
    };
    // An InputBlock only refers to its samples through a span, so the arrays must live as long as
    // the cases do.
    static const float f32[] = {0.25f};
    static const int16_t i16_min[] = {-32768};
    static const int16_t i16_half[] = {16384};
    static const uint16_t u16_zero[] = {0};
    static const uint16_t u16_mid[] = {32768};
    static const uint16_t u16_max[] = {65535};
    // Signed samples are divided by 32768, so -32768 gives -1 and 16384 gives 0.5. Unsigned ones
    // are first moved down by 32768: 0 gives -1, 32768 gives 0, and 65535 gives 32767/32768, just
    // short of 1.
    const Case cases[] = {
        {SampleFormat::F32, std::span<const float>(f32), 0.25f},
        {SampleFormat::I16, std::span<const int16_t>(i16_min), -1.0f},
        {SampleFormat::I16, std::span<const int16_t>(i16_half), 0.5f},
        {SampleFormat::U16, std::span<const uint16_t>(u16_zero), -1.0f},
        {SampleFormat::U16, std::span<const uint16_t>(u16_mid), 0.0f},
        {SampleFormat::U16, std::span<const uint16_t>(u16_max), 32767.0f / 32768.0f},
    };
    for (const auto& c : cases) {
        FakeHost host;
        FakeDeviceSpec sample_spec;
        sample_spec.name = "Mic";
        // With one channel a block of one sample is a whole frame.
        sample_spec.config = {1, 16000, c.format};
        host.devices.push_back(sample_spec);
        auto capture = open_capture(host, "mic");
        ASSERT_TRUE(capture);
        // The stream is opened in the device's own format; the conversion takes place in the
        // callback.
        EXPECT_EQ(host.last_stream->config.format, c.format);
        // Twice: the integer paths reuse their scratch list between blocks.
        host.last_stream->on_data(c.block);
        host.last_stream->on_data(c.block);
        auto samples = stored(*capture);
        // Two blocks of one sample each must give two samples. A scratch list that was not cleared
        // between blocks would give more.
        ASSERT_EQ(samples.size(), 2u);
        // The filter passes the first sample of a stream unchanged.
        EXPECT_EQ(samples[0], c.expected) << platform::sample_format_name(c.format);
    }
}

TEST(DataCallback, RemovesTheDcOffsetOfEachChannelAcrossBlocks) {
    FakeHost host;
    FakeDeviceSpec sample_spec;
    sample_spec.name = "Mic";
    host.devices.push_back(sample_spec);
    auto capture = open_capture(host, "mic");
    ASSERT_TRUE(capture);

    // Channel 0 holds 0.5, channel 1 holds -0.25, delivered in 10 ms blocks.
    std::vector<float> block;
    // 480 frames at 48000 Hz are 10 ms, or 960 interleaved samples. A hundred such blocks make one
    // second and 96000 samples.
    for (int i = 0; i < 480; ++i) {
        block.push_back(0.5f);
        block.push_back(-0.25f);
    }
    for (int i = 0; i < 100; ++i) {
        host.last_stream->on_data(std::span<const float>(block));
    }
    auto samples = stored(*capture);
    ASSERT_EQ(samples.size(), 96000u);
    // The factor by which a constant input shrinks from one frame to the next, about 0.99935.
    // Channel 0 therefore starts 0.5, r * 0.5, and channel 1 does the same from -0.25.
    const float r = 1.0f - 31.415928f / 48000.0f;
    EXPECT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1], -0.25f);
    EXPECT_EQ(samples[2], r * 0.5f);
    // Samples 0 and 2 are neighbours in channel 0, 1 and 3 in channel 1. A filter state shared by
    // both channels would fail these exact comparisons.
    EXPECT_EQ(samples[3], r * -0.25f);
    // The state carries over at the block boundary (frame 480).
    EXPECT_FLOAT_EQ(samples[960], samples[958] * r);
    // After one second the offset has decayed to e^(-2π·5) of its size.
    EXPECT_LT(std::abs(samples[95998]), 1e-6f);
    EXPECT_LT(std::abs(samples[95999]), 1e-6f);
    // Around 1e-14 is left of the offset, but its sign must still be that of its own channel.
    EXPECT_GT(samples[95998], 0.0f);
    EXPECT_LT(samples[95999], 0.0f);
    EXPECT_EQ(captured_frames(*capture->samples, capture->channels), 48000u);
}

TEST(SampleBlocks, KeepsTheOrderAcrossBlocksForEveryRead) {
    // A first block given whole, then pieces of odd sizes over several blocks.
    std::vector<float> expected(5);
    // Every sample holds its own index. The list ends at 266617 samples, well within the whole
    // numbers a float holds exactly, so a lost, doubled or swapped sample shows up as a wrong
    // value.
    std::iota(expected.begin(), expected.end(), 0.0f);
    SampleBlocks blocks(expected);
    for (size_t piece : {size_t{1}, size_t{65535}, size_t{70001}, size_t{3}, size_t{131072}}) {
        std::vector<float> more(piece);
        std::iota(more.begin(), more.end(), static_cast<float>(expected.size()));
        blocks.append(more);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    ASSERT_EQ(blocks.size(), expected.size());
    // The starting points cover the start, the end of the first block and both sides of a piece
    // boundary: 5 + 1 + 65535 is 65541, where the piece of 70001 begins. The last two lie at the
    // end and beyond it and must give an empty list.
    for (size_t from : {size_t{0}, size_t{4}, size_t{5}, size_t{65541}, size_t{65542},
                        expected.size() - 1, expected.size(), expected.size() + 9}) {
        std::vector<float> tail(
            expected.begin() + static_cast<ptrdiff_t>(std::min(from, expected.size())),
            expected.end());
        EXPECT_EQ(blocks.copy_from(from), tail) << from;
    }
    // Mixed to mono as one piece would be, frames straddling blocks included,
    // whether mixed whole or read in pieces of any size.
    for (unsigned channels : {1u, 2u, 3u, 7u}) {
        // The mix of one contiguous list is the reference. 266617 is one more than a multiple of
        // 2, 3 and 7, so for those channel counts the last sample belongs to no whole frame.
        std::vector<float> mono = downmix_to_mono(std::span<const float>(expected), channels);
        EXPECT_EQ(downmix_to_mono(blocks, channels), mono) << channels;
        // Any stretch of frames, mixed from where it starts, without the rest.
        size_t frames = mono.size();
        // With three channels, frame 21845 starts at sample 65535. The last three stretches are
        // the odd ones: empty, reversed, and running past the end.
        const std::pair<size_t, size_t> stretches[] = {
            {0, 1},
            {1, frames},
            {21845, 21846},
            {32768, 65540},
            {frames - 1, frames},
            {frames, frames},
            {7, 3},
            {frames - 2, frames + 50},
        };
        for (auto [from, to] : stretches) {
            std::vector<float> want;
            // A reversed or empty stretch leaves want empty; an end past the last frame is cut
            // back to it.
            if (from < std::min(to, frames)) {
                want.assign(mono.begin() + static_cast<ptrdiff_t>(from),
                            mono.begin() + static_cast<ptrdiff_t>(std::min(to, frames)));
            }
            EXPECT_EQ(downmix_to_mono(blocks, channels, from, to), want)
                << channels << " channels, " << from << " to " << to;
        }
        MonoCursor cursor(blocks, channels);
        ASSERT_EQ(cursor.frames(), mono.size()) << channels;
        std::vector<float> read;
        // The pieces grow as 1, 4, 13, 40 and so on, so reads begin at many different offsets. The
        // last one is cut to what is left, because read is expected to fill the whole span.
        for (size_t piece = 1; read.size() < mono.size(); piece = piece * 3 + 1) {
            std::vector<float> out(std::min(piece, mono.size() - read.size()));
            cursor.read(out);
            read.insert(read.end(), out.begin(), out.end());
        }
        EXPECT_EQ(read, mono) << channels;
        // Summed in double and in reading order, as floating-point addition depends on the order.
        // This is what allows an exact comparison with the cursor's sum, which has to carry over
        // from read to read.
        double squares = 0;
        for (float x : mono) {
            squares += static_cast<double>(x) * x;
        }
        EXPECT_EQ(cursor.sum_of_squares(), squares) << channels;
    }
}

TEST(CaptureBuffer, ReadsCountFramesAndMixLiveAudio) {
    Capture capture;
    capture.channels = 2;
    capture.sample_rate = 8000;
    // Five samples in two channels make two whole frames; the 0.9 has no partner and is not
    // counted or mixed.
    capture.samples = std::make_shared<CaptureBuffer>(SampleBlocks({0.1f, 0.3f, 0.5f, 0.7f, 0.9f}));
    capture.error = std::make_shared<CaptureErrorCell>();

    EXPECT_EQ(captured_frames(*capture.samples, 2), 2u);
    // Zero channels count as one, so there is no division by zero and each sample is a frame.
    EXPECT_EQ(captured_frames(*capture.samples, 0), 5u);

    LiveAudio all = samples_since(capture, 0);
    EXPECT_EQ(all.total_frames, 2u);
    EXPECT_EQ(all.sample_rate, 8000u);
    ASSERT_EQ(all.samples.size(), 2u);
    // A frame is the mean of its channels: (0.5 + 0.7) / 2 is 0.6, and the first frame gives (0.1
    // + 0.3) / 2, which is 0.2.
    EXPECT_FLOAT_EQ(all.samples[1], 0.6f);

    // The start is counted in frames, not samples, so 1 skips two samples.
    LiveAudio rest = samples_since(capture, 1);
    ASSERT_EQ(rest.samples.size(), 1u);
    EXPECT_FLOAT_EQ(rest.samples[0], 0.6f);

    LiveAudio first = samples_since(capture, 0, 1);
    ASSERT_EQ(first.samples.size(), 1u);
    EXPECT_FLOAT_EQ(first.samples[0], 0.2f);
    EXPECT_EQ(first.total_frames, 1u) << "the next read starts after what was read";

    // A start past the end is no error: nothing is returned, and the total still tells how many
    // frames there are.
    LiveAudio beyond = samples_since(capture, 7);
    EXPECT_TRUE(beyond.samples.empty());
    EXPECT_EQ(beyond.total_frames, 2u);
}

TEST(CaptureBuffer, APoisonedBufferReadsAsEmptyAndTakesNoMoreBlocks) {
    FakeHost host;
    FakeDeviceSpec sample_spec;
    sample_spec.name = "Mic";
    sample_spec.config = {1, 16000, SampleFormat::F32};
    host.devices.push_back(sample_spec);
    auto capture = open_capture(host, "mic");
    ASSERT_TRUE(capture);
    const float block[] = {0.1f, 0.2f};
    host.last_stream->on_data(std::span<const float>(block));
    // Shows that the buffer worked before, so the zeros below come from the poisoning.
    EXPECT_EQ(captured_frames(*capture->samples, 1), 2u);

    // The failure is reported on stderr, which is captured around the call to check that the
    // exception's text is passed on.
    testing::internal::CaptureStderr();
    poison(*capture->samples);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("holder failed"), std::string::npos);

    // A block that arrives after the failure must be dropped quietly, as an exception here would
    // escape into the driver's callback.
    host.last_stream->on_data(std::span<const float>(block));
    EXPECT_EQ(captured_frames(*capture->samples, 1), 0u);
    LiveAudio live = samples_since(*capture, 0);
    EXPECT_TRUE(live.samples.empty());
    EXPECT_EQ(live.total_frames, 0u);
    // The rate comes from the capture and not from the buffer, so it can still be read.
    EXPECT_EQ(live.sample_rate, 16000u);
    // Fetched before the capture is moved away, so that the destroyed flag can be checked
    // afterwards.
    auto stream = host.last_stream;
    CapturedAudio audio = finish_capture(std::move(*capture));
    EXPECT_EQ(audio.samples.size(), 0u);
    EXPECT_TRUE(stream->destroyed);
}

TEST(CaptureErrorCell, KeepsTheLatestStreamErrorAndReportsEachOne) {
    FakeHost host = host_with({"Mic"});
    auto capture = open_capture(host, "mic");
    ASSERT_TRUE(capture);
    // A fresh cell holds no error.
    EXPECT_EQ(capture_error_text(*capture->error), std::nullopt);

    testing::internal::CaptureStderr();
    // Two errors in a row: the cell keeps only the second, while stderr must show both in order,
    // each on a line that starts with "audio: ".
    host.last_stream->on_error(StreamError{StreamError::Kind::BackendSpecific, "Timeout"});
    host.last_stream->on_error(StreamError{StreamError::Kind::DeviceNotAvailable, "Entity killed"});
    std::string printed = testing::internal::GetCapturedStderr();

    const std::string unplugged =
        "The requested device is no longer available. For example, it has been unplugged.";
    EXPECT_EQ(capture_error_text(*capture->error), unplugged);
    EXPECT_EQ(printed,
              "audio: A backend-specific error has occurred: Timeout\naudio: " + unplugged + "\n");

    testing::internal::CaptureStderr();
    // Throwing inside write poisons the cell, which then reads as if there were no error, although
    // one was stored before.
    capture->error->write([](std::optional<std::string>&) { throw std::runtime_error("lost"); });
    // The captured report is thrown away; capturing it only keeps the test output quiet.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(capture_error_text(*capture->error), std::nullopt);
}

TEST(FinishCapture, GivesEverySampleAndStopsTheStream) {
    FakeHost host = host_with({"Mic"});
    auto capture = open_capture(host, "mic");
    ASSERT_TRUE(capture);
    // Silence passes the offset filter unchanged, and only the number of samples matters here.
    const float block[] = {0.0f, 0.0f, 0.0f, 0.0f};
    host.last_stream->on_data(std::span<const float>(block));
    auto stream = host.last_stream;
    CapturedAudio audio = finish_capture(std::move(*capture));
    // Counts single samples, not frames: four samples in two channels are two frames.
    EXPECT_EQ(audio.samples.size(), 4u);
    EXPECT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.sample_rate, 48000u);
    EXPECT_TRUE(stream->destroyed);
}

}  // namespace
}  // namespace parlow
