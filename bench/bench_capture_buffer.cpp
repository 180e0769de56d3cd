// What a long take costs the sound server's thread: a 300 s take of 48 kHz
// stereo float, the microphone's own format, delivered in the 20 ms blocks
// the PulseAudio host asks for, through the capture's data callback (convert,
// DC filter, append under the buffer's lock). The block that costs most is
// what the server waits for; a buffer that grows by copying shows it as a
// spike. Also timed: the streaming tick's live read of the last 100 ms at the
// end of the take, and ending the take: a batch take's whole mix to mono
// (finish_capture, then the mix), and a streaming take's stop, which mixes
// only the last half second its ticks have not read, each with the page
// faults it takes.
// Usage: bench_capture_buffer [takes] (half of them end each way)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "audio/capture.hpp"
#include "daemon/clip.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using parlow::Result;
using parlow::platform::InputBlock;

constexpr uint32_t kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr size_t kBlockFrames = kRate / 50;
constexpr size_t kTakeSeconds = 300;

// A sound system of one device whose stream hands its callback to the benchmark.
class OneDeviceHost final : public parlow::platform::AudioHost {
  public:
    parlow::platform::InputCallback on_data;

    Result<std::vector<std::unique_ptr<parlow::platform::InputDevice>>> input_devices() override {
        std::vector<std::unique_ptr<parlow::platform::InputDevice>> devices;
        devices.push_back(std::make_unique<Device>(*this));
        return devices;
    }
    Result<std::unique_ptr<parlow::platform::InputDevice>> default_input_device() override {
        return std::unique_ptr<parlow::platform::InputDevice>(std::make_unique<Device>(*this));
    }

  private:
    class Stream final : public parlow::platform::InputStream {
      public:
        Result<void> play() override { return {}; }
    };

    class Device final : public parlow::platform::InputDevice {
      public:
        explicit Device(OneDeviceHost& host) : host_(host) {}
        Result<std::string> name() const override { return std::string("bench microphone"); }
        std::string system_name() const override { return "bench_mic"; }
        Result<parlow::platform::InputConfig> default_input_config() const override {
            return parlow::platform::InputConfig{kChannels, kRate,
                                                 parlow::platform::SampleFormat::F32};
        }
        Result<std::unique_ptr<parlow::platform::InputStream>> build_input_stream(
            const parlow::platform::InputConfig&, parlow::platform::InputCallback on_data,
            parlow::platform::StreamErrorCallback) override {
            host_.on_data = std::move(on_data);
            return std::unique_ptr<parlow::platform::InputStream>(std::make_unique<Stream>());
        }

      private:
        OneDeviceHost& host_;
    };
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
    };
    std::printf("%-34s median %8.4f ms  p99 %8.4f ms  p99.9 %8.4f ms  max %8.3f ms  (%zu)\n", what,
                at(0.5), at(0.99), at(0.999), values.back(), values.size());
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
    size_t takes = argc > 1 ? std::stoul(argv[1]) : 6;
    std::vector<float> block(kBlockFrames * kChannels);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = 0.3f * std::sin(static_cast<float>(i) * 0.01f) + 0.01f;
    }
    const size_t blocks_per_take = kTakeSeconds * kRate / kBlockFrames;

    std::vector<double> per_block;
    std::vector<double> worst_per_take;
    std::vector<double> live_read;
    std::vector<double> ending;
    std::vector<double> streaming_stop;
    long ending_faults = 0;
    long stop_faults = 0;
    for (size_t take = 0; take < takes; ++take) {
        OneDeviceHost host;
        auto capture = parlow::open_capture(host, std::nullopt);
        if (!capture) {
            std::fprintf(stderr, "bench_capture_buffer: %s\n",
                         capture.error().format_line().c_str());
            return 1;
        }
        double worst = 0.0;
        for (size_t b = 0; b < blocks_per_take; ++b) {
            auto start = Clock::now();
            host.on_data(InputBlock(std::span<const float>(block)));
            double took = ms(Clock::now() - start);
            per_block.push_back(took);
            worst = std::max(worst, took);
        }
        worst_per_take.push_back(worst);

        uint64_t total = parlow::captured_frames(*capture->samples, capture->channels);
        for (int i = 0; i < 50; ++i) {
            auto start = Clock::now();
            auto live = parlow::samples_since(*capture, total - kRate / 10);
            live_read.push_back(ms(Clock::now() - start));
            if (live.samples.size() != kRate / 10) {
                std::fprintf(stderr, "bench_capture_buffer: the live read is short\n");
                return 1;
            }
        }

        long faults = minor_faults();
        auto start = Clock::now();
        size_t frames = 0;
        size_t want = blocks_per_take * kBlockFrames;
        if (take % 2 == 0) {
            parlow::CapturedAudio audio = parlow::finish_capture(std::move(*capture));
            frames = parlow::downmix_to_mono(audio.samples, audio.channels).size();
            ending.push_back(ms(Clock::now() - start));
            ending_faults = minor_faults() - faults;
        } else {
            want = kRate / 2;
            frames = parlow::end_capture(std::move(*capture), total - want).mono.size();
            streaming_stop.push_back(ms(Clock::now() - start));
            stop_faults = minor_faults() - faults;
        }
        if (frames != want) {
            std::fprintf(stderr, "bench_capture_buffer: the take came back short\n");
            return 1;
        }
    }
    std::printf("%zu takes of %zu s at %u Hz, %u channels, %zu-frame blocks\n", takes, kTakeSeconds,
                kRate, kChannels, kBlockFrames);
    report("data callback, every block", per_block);
    report("data callback, worst of a take", worst_per_take);
    report("live read of the last 100 ms", live_read);
    report("finish_capture and mix to mono", ending);
    std::printf("%-34s %ld page faults\n", "", ending_faults);
    if (!streaming_stop.empty()) {
        report("streaming stop, last 0.5 s mixed", streaming_stop);
        std::printf("%-34s %ld page faults\n", "", stop_faults);
    }
    return 0;
}
