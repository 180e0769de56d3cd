/*
 * Checks four functions on float samples: mixing channels to mono, levelling a clip, cutting a
 * long clip into segments and judging whether a clip ends quietly. The clips are synthetic, so the
 * expected gains, cut points and pauses follow from arithmetic on the inputs. The levelling tests
 * keep the original beside a copy, because the gain is applied in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "audio/audio.hpp"

namespace parlow {
namespace {

TEST(DownmixToMono, AveragesEachFrameInChannelOrder) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        unsigned channels;
        std::vector<float> mono;
    };
    // A wider accumulator would give 1/3 in the summation row. Five samples in three channels hold
    // one whole frame; the two left over must not become a frame of their own.
    const Case cases[] = {
        {"one channel is a copy", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
        {"zero channels is a copy", {0.1f, -0.2f}, 0, {0.1f, -0.2f}},
        {"stereo", {0.5f, 0.5f, 1.0f, -1.0f, 0.25f, 0.75f}, 2, {0.5f, 0.0f, 0.5f}},
        {"partial frame dropped", {0.3f, 0.3f, 0.3f, 0.9f, 0.9f}, 3, {0.3f}},
        // Added first to last in 32-bit float: 1e8 absorbs the 1 before -1e8 comes.
        {"summation order", {1e8f, 1.0f, -1e8f}, 3, {0.0f}},
        {"empty", {}, 2, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downmix_to_mono(c.samples, c.channels), c.mono) << c.name;
    }
}

// Frames of 320 samples that alternate +a and -a, so each frame's RMS is a.
std::vector<float> square(size_t frames, float a) {
    std::vector<float> out(frames * 320);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = i % 2 ? -a : a;
    }
    return out;
}

TEST(AutoGain, LevelsTowardsTheTarget) {
    struct Case {
        const char* name;
        std::vector<float> clip;
        float gain;
    };
    // RMS 0.02 in every frame, with a 0.1 peak in each.
    std::vector<float> rms_02(320 * 50);
    for (size_t i = 0; i < rms_02.size(); ++i) {
        // The squares in a frame add up to 0.1 * 0.1 + 319 * (0.118 / 319) = 0.128; over 320
        // samples that is 0.0004, whose root is 0.02.
        rms_02[i] = i % 320 == 0 ? 0.1f : (i % 2 ? -1.0f : 1.0f) * std::sqrt(0.118f / 319.0f);
    }
    // Needs 20x, held to 8x, then to 0.891 / 0.2 by the one loud sample.
    std::vector<float> peaky = square(1000, 0.005f);
    peaky[5] = 0.2f;
    // Only the 10-sample last frame is voiced; its RMS uses its own length.
    std::vector<float> short_tail(330, 0.0f);
    // 0.1 / 0.3 asks for a gain of 0.33, raised to the minimum of 0.5. Averaged over 320 samples
    // instead of 10, the RMS would be 0.053 and the gain about 1.9.
    std::fill(short_tail.begin() + 320, short_tail.end(), 0.3f);
    const Case cases[] = {
        {"gain 5", rms_02, 0.1f / 0.02f},
        {"held by the peak", peaky, 0.891f / 0.2f},
        {"loud clip held at the minimum", square(20, 0.5f), 0.5f},
        {"quiet clip held at the maximum", square(20, 0.002f), 8.0f},
        {"short last frame", short_tail, 0.5f},
    };
    for (const auto& c : cases) {
        std::vector<float> clip = c.clip;
        float gain = auto_gain(clip);
        EXPECT_NEAR(gain, c.gain, c.gain * 1e-5) << c.name;
        for (size_t i = 0; i < clip.size(); ++i) {
            ASSERT_EQ(clip[i], c.clip[i] * gain) << c.name << " at " << i;
        }
    }
}

TEST(AutoGain, LeavesSilenceAndNearUnityAlone) {
    struct Case {
        const char* name;
        std::vector<float> clip;
    };
    std::vector<float> one_click(32000, 0.0f);
    // Over its frame the RMS is 0.01 / sqrt(320), about 0.00056, lower than the 0.0009 of the "no
    // voiced frame" row.
    one_click[100] = 0.01f;  // a peak, but no frame above the voiced level
    const Case cases[] = {
        {"empty", {}},
        {"all zeros", std::vector<float>(16000, 0.0f)},
        {"no voiced frame", square(30, 0.0009f)},
        {"a click", one_click},
        {"gain within 1 % of unity", square(30, 0.0995f)},
    };
    for (const auto& c : cases) {
        std::vector<float> clip = c.clip;
        // Exactly 1 even at level 0.0995, where 0.1 / 0.0995 is about 1.005: a gain that close to
        // unity is dropped, not applied.
        EXPECT_EQ(auto_gain(clip), 1.0f) << c.name;
        EXPECT_EQ(clip, c.clip) << c.name;
    }
}

TEST(AutoGain, NanSamplesNeitherSetThePeakNorSpreadIntoTheGain) {
    std::vector<float> clip = square(20, 0.02f);
    clip[7] = NAN;
    float gain = auto_gain(clip);
    // Counting the NaN as a zero in a mean over all 6400 samples would give about 5.0004, outside
    // the few units in the last place allowed here.
    EXPECT_FLOAT_EQ(gain, 5.0f);
    for (float x : clip) {
        // A NaN fails both comparisons, so this also requires the one at index 7 to have been
        // replaced by a number in range.
        ASSERT_TRUE(x >= -1.0f && x <= 1.0f);
    }
}

// Splits a steady clip that may hold one frame of zeros. The frame's end is clamped to n, and the
// default start, SIZE_MAX, keeps the loop from running.
std::vector<Segment> split(size_t n, float chunk, size_t quiet_at = SIZE_MAX) {
    std::vector<float> clip(n, 0.25f);
    for (size_t i = quiet_at; i < std::min(n, quiet_at + kSplitFrame); ++i) {
        clip[i] = 0.0f;
    }
    return split_clip(clip, chunk);
}

TEST(SplitClip, CutsAtTheQuietestFrame) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        std::vector<Segment> expected;
    };
    // A 20 s chunk is 320000 samples. Clips up to 1.2 times that, 384000, stay whole; longer ones
    // are cut between half a chunk, 160000, and 384000. That window holds 700 frames of 320, and
    // the cut falls in the middle of the quietest, the first one on a tie: 160160 for frame 0,
    // 383840 for frame 699. A 0.01 s chunk allows 192 samples, but a clip of 300 has no whole
    // frame to cut in.
    const Case cases[] = {
        {"empty clip", split(0, 20.0f), {{0, 0}}},
        {"24 s stays whole", split(384000, 20.0f), {{0, 384000}}},
        {"one sample over the limit", split(384001, 20.0f), {{0, 160160}, {160160, 384001}}},
        {"even loudness cuts in the first frame",
         split(480000, 20.0f),
         {{0, 160160}, {160160, 480000}}},
        {"planted quiet frame",
         split(480000, 20.0f, 160000 + 320 * 350),
         {{0, 160000 + 320 * 350 + 160}, {160000 + 320 * 350 + 160, 480000}}},
        {"quiet frame at the window's end",
         split(480000, 20.0f, 160000 + 320 * 699),
         {{0, 383840}, {383840, 480000}}},
        {"quiet frame past the window is not seen",
         split(480000, 20.0f, 384000),
         {{0, 160160}, {160160, 480000}}},
        {"shorter than a frame", split(300, 0.01f), {{0, 300}}},
        {"zero chunk length", split(1000000, 0.0f), {{0, 1000000}}},
        {"negative chunk length", split(1000000, -3.0f), {{0, 1000000}}},
        {"NaN chunk length", split(1000000, NAN), {{0, 1000000}}},
        {"infinite chunk length", split(1000000, INFINITY), {{0, 1000000}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.segments, c.expected) << c.name;
    }
}

TEST(SplitClip, SegmentsCoverTheClipWithinTheirBounds) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> clip(16000 * 200);
    for (float& x : clip) {
        x = noise(random);
    }
    for (float chunk : {20.0f, 7.5f, 0.05f}) {
        auto segments = split_clip(clip, chunk);
        size_t min_len = static_cast<size_t>(chunk * 16000.0f) / 2;
        size_t max_len = static_cast<size_t>(chunk * 1.2f * 16000.0f);
        ASSERT_GT(segments.size(), 1u);
        size_t at = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            ASSERT_EQ(segments[i].start, at) << chunk;
            size_t len = segments[i].end - segments[i].start;
            ASSERT_LE(len, max_len) << chunk;
            if (i + 1 < segments.size()) {
                // A cut lies mid-frame, 160 samples inside the search window at either end, so at
                // 20 s these lengths run from 160160 to 383840. The last segment is what remains
                // and has only the upper bound.
                ASSERT_GE(len, min_len + 160) << chunk;
                ASSERT_LE(len, max_len - 160) << chunk;
            }
            at = segments[i].end;
        }
        EXPECT_EQ(at, clip.size()) << chunk;
    }
}

// A 440 Hz tone at amplitude 0.3.
std::vector<float> tone(float seconds, uint32_t rate = 16000) {
    auto n = static_cast<size_t>(seconds * static_cast<float>(rate));
    std::vector<float> samples(n);
    for (size_t i = 0; i < n; ++i) {
        samples[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f *
                                     static_cast<float>(i) / static_cast<float>(rate));
    }
    return samples;
}

std::vector<float> silence(float seconds, uint32_t rate = 16000) {
    return std::vector<float>(static_cast<size_t>(seconds * static_cast<float>(rate)), 0.0f);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> pieces) {
    std::vector<float> all;
    for (const auto& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

TEST(EndsInPause, JudgesTheLastQuarterSecond) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        uint32_t rate;
        bool expected;
    };
    // At 16 kHz the window is 4000 samples. After 0.24 s of silence it still holds 160 samples of
    // tone, which lift its RMS to about 0.04, over the 0.008 threshold. With 3999 samples or a
    // rate of 0 there is no full window to judge, and the answer is false.
    const Case cases[] = {
        {"quiet tail", joined({tone(0.5f), silence(0.25f)}), 16000, true},
        {"tone reaches into the window", joined({tone(0.5f), silence(0.24f)}), 16000, false},
        {"shorter than the window", std::vector<float>(3999, 0.0f), 16000, false},
        {"no rate", std::vector<float>(100, 0.0f), 0, false},
        {"rms just under the threshold", std::vector<float>(4000, 0.0079f), 16000, true},
        {"rms at the threshold", std::vector<float>(4000, 0.008f), 16000, false},
        {"window from the rate", joined({tone(0.1f, 48000), silence(0.25f, 48000)}), 48000, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ends_in_pause(c.samples, c.rate), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace parlow
