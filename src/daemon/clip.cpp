/*
 * Ends a capture and makes the recogniser's clip from it in one of two ways. end_capture mixes to
 * a mono buffer that prepare_clip resamples; a batch keeps its captured blocks, and
 * prepare_batch_clip mixes them as the resampler asks for samples.
 */
#include "daemon/clip.hpp"

#include <algorithm>
#include <cmath>

#include "audio/audio.hpp"

namespace parlow {

EndedCapture end_capture(Capture capture, uint64_t from_frame) {
    EndedCapture ended;
    // Read before the capture is moved into finish_capture.
    ended.error = capture_error_text(*capture.error);
    CapturedAudio audio = finish_capture(std::move(capture));
    ended.mono = downmix_to_mono(audio.samples, audio.channels, static_cast<size_t>(from_frame));
    ended.rate = audio.sample_rate;
    return ended;
}

Result<std::vector<float>> prepare_clip(std::span<const float> mono, uint32_t rate) {
    std::vector<float> clip = PV_TRY(resample_to_16k(mono, rate));
    auto_gain(clip);
    return clip;
}

size_t EndedBatch::frames() const {
    // Zero channels count as one, which avoids a division by zero.
    return audio.samples.size() / std::max(audio.channels, 1u);
}

float EndedBatch::seconds() const {
    return static_cast<float>(frames()) /
           static_cast<float>(audio.sample_rate == 0 ? 1 : audio.sample_rate);
}

EndedBatch end_batch_capture_audio(Capture capture) {
    EndedBatch ended;
    ended.error = capture_error_text(*capture.error);
    ended.audio = finish_capture(std::move(capture));
    return ended;
}

BatchClip prepare_batch_clip(const EndedBatch& ended, size_t frames) {
    auto level = [](const MonoCursor& read) {
        size_t all = read.frames();
        return std::sqrt(read.sum_of_squares() / static_cast<double>(all == 0 ? 1 : all));
    };
    MonoCursor cursor(ended.audio.samples, ended.audio.channels);
    BatchClip batch{resample_to_16k(std::min(frames, cursor.frames()), ended.audio.sample_rate,
                                    [&cursor](std::span<float> out) { cursor.read(out); })};
    if (batch.clip) {
        auto_gain(*batch.clip);
        // The level covers the whole mix: with 48000 frames captured and 32000 in the clip, the
        // other 16000 must still be read, as the sum is divided by 48000.
        cursor.skip_rest();
        batch.level = level(cursor);
    } else {
        // A new cursor makes the level independent of how far the failed resampling had read.
        MonoCursor whole(ended.audio.samples, ended.audio.channels);
        whole.skip_rest();
        batch.level = level(whole);
    }
    return batch;
}

}  // namespace parlow
