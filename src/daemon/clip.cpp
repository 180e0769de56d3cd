#include "daemon/clip.hpp"

#include "audio/audio.hpp"

namespace parlow {

float EndedCapture::seconds() const {
    return static_cast<float>(mono.size()) / static_cast<float>(rate == 0 ? 1 : rate);
}

EndedCapture end_capture(Capture capture) {
    EndedCapture ended;
    ended.error = capture_error_text(*capture.error);
    CapturedAudio audio = finish_capture(std::move(capture));
    ended.mono = downmix_to_mono(audio.samples, audio.channels);
    ended.rate = audio.sample_rate;
    return ended;
}

Result<std::vector<float>> prepare_clip(std::span<const float> mono, uint32_t rate) {
    std::vector<float> clip = PV_TRY(resample_to_16k(mono, rate));
    auto_gain(clip);
    return clip;
}

}  // namespace parlow
