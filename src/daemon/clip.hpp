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

// The mono samples of a capture that has ended, with its rate and device error.
struct EndedCapture {
    std::vector<float> mono;
    uint32_t rate = 0;
    std::optional<std::string> error;

    // The length in seconds; a rate of 0 counts as 1.
    float seconds() const;
};

EndedCapture end_capture(Capture capture);

// The clip as the recogniser takes it: at 16 kHz, its level brought up.
Result<std::vector<float>> prepare_clip(std::span<const float> mono, uint32_t rate);

}  // namespace parlow
