#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "sherpa/runtime.hpp"
#include "support/loaded.hpp"
#include "support/support.hpp"

namespace parlow::test {

// The runtime that scripts/fetch-sherpa.sh puts in the source tree.
inline fs::path vendor_runtime() {
    return fs::path(PARLOW_SOURCE_DIR) / "vendor/sherpa/lib" / kSherpaLibraryName;
}

inline fs::path fixture_batch_model() {
    return fs::path(PARLOW_FIXTURES_DIR) / "batch";
}

#define PV_NEEDS_RUNTIME()                                                         \
    if (!fs::exists(vendor_runtime())) {                                           \
        GTEST_SKIP() << "the recogniser runtime is not in vendor/sherpa/lib; run " \
                        "scripts/fetch-sherpa.sh";                                 \
    }

// 16 kHz mono: `bursts` tones of 440 Hz at amplitude 0.3, each `burst_s`
// long and followed by `gap_s` of silence, after `lead_s` of silence. The
// fixture model hears one "hello" per burst.
inline std::vector<float> burst_clip(int bursts, double burst_s = 0.3, double gap_s = 0.5,
                                     double lead_s = 0.25, int rate = 16000) {
    std::vector<float> clip(static_cast<size_t>(lead_s * rate), 0.0f);
    for (int b = 0; b < bursts; ++b) {
        auto tone = static_cast<size_t>(burst_s * rate);
        for (size_t i = 0; i < tone; ++i) {
            clip.push_back(static_cast<float>(
                0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate)));
        }
        clip.resize(clip.size() + static_cast<size_t>(gap_s * rate), 0.0f);
    }
    return clip;
}

}  // namespace parlow::test
