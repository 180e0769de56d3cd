/*
 * Records from an input device for a requested time and writes the take as a mono WAV file. The
 * length is checked before the device is opened, then a loop waits out the time while watching for
 * a device error. The captured samples are downmixed, resampled and passed through the gain step
 * before they are written. Progress and closing figures go to standard error.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio.hpp"
#include "audio/capture.hpp"
#include "audio/wav.hpp"
#include "cli/commands.hpp"
#include "core/json_write.hpp"
#include "platform/sound.hpp"

namespace parlow::cli {
namespace {

// A take longer than a day is a typing mistake, not a recording.
constexpr float kMaxRecordSeconds = 24.0f * 60.0f * 60.0f;

}  // namespace

Result<void> run_record(const Args& args) {
    fs::path out = args.text("out").value_or("");
    float seconds = args.f32("seconds");
    // NaN has to be caught here: it compares false with everything, so the upper limit below would
    // let it pass.
    if (!std::isfinite(seconds) || seconds < 0.0f) {
        return fail("--seconds must be a finite number that is not negative, not " +
                    format_f32(seconds));
    }
    if (seconds > kMaxRecordSeconds) {
        return fail("--seconds must be at most 86400 (24 hours), not " + format_f32(seconds));
    }

    Capture capture = PV_TRY(open_capture(platform::open_sound(), args.text("device")));
    fmt::print(stderr, "capturing for {:.1f}s from {}\n", seconds, capture.device_name);

    // Seconds as a double, so any finite request is a duration that cannot overflow.
    const auto wanted = std::chrono::duration<double>(seconds);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < wanted) {
        // The 50 ms step bounds how long a device error goes unnoticed, and a take can run over by
        // about as much.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (auto error = capture_error_text(*capture.error)) {
            return fail("audio device failed: " + *error);
        }
    }

    CapturedAudio audio = finish_capture(std::move(capture));
    std::vector<float> mono = downmix_to_mono(audio.samples, audio.channels);
    float captured = static_cast<float>(mono.size()) / static_cast<float>(audio.sample_rate);
    float peak = 0.0f;
    // Taken before resampling and gain, so the figure tells the level as captured.
    for (float x : mono) {
        peak = std::max(peak, std::abs(x));
    }

    std::vector<float> clip = PV_TRY(resample_to_16k(mono, audio.sample_rate));
    float gain = auto_gain(clip);
    PV_TRY(write_wav(out, clip, kRecogniserRate));
    fmt::print(stderr, "wrote {} · {:.2f}s at {} Hz · peak {:.3f} · gain {:.2f}\n", display(out),
               captured, audio.sample_rate, peak, gain);
    return {};
}

}  // namespace parlow::cli
