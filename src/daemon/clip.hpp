#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "core/error.hpp"

// What a capture becomes once a dictation ends it.
namespace parlow {

// The mono samples of a capture that has ended, from the frame its reader
// had not had yet, with its rate and device error.
struct EndedCapture {
    std::vector<float> mono;
    uint32_t rate = 0;
    std::optional<std::string> error;
};

// Only the frames from `from_frame` on are mixed: what came before was read
// while the capture ran.
EndedCapture end_capture(Capture capture, uint64_t from_frame);

// The clip as the recogniser takes it: at 16 kHz, its level brought up.
Result<std::vector<float>> prepare_clip(std::span<const float> mono, uint32_t rate);

// A batch capture once it ended: its samples as they were captured.
struct EndedBatch {
    CapturedAudio audio;
    std::optional<std::string> error;

    // Whole frames, and their length in seconds (a rate of 0 counts as 1).
    size_t frames() const;
    float seconds() const;
};

EndedBatch end_batch_capture_audio(Capture capture);

// A batch capture's clip as prepare_clip makes it from the mono mix of its
// first `frames` frames, read straight from the captured blocks, and the
// root mean square of the whole mix, taken on the way.
struct BatchClip {
    Result<std::vector<float>> clip;
    double level = 0;
};
BatchClip prepare_batch_clip(const EndedBatch& ended, size_t frames);

}  // namespace parlow
