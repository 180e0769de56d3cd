#include "daemon/clip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/audio.hpp"

// A batch capture's clip, made straight from the captured blocks, against the
// mono mix made whole and prepared as before: the same samples, bit for bit,
// and the same level, at the microphone's rates, cut to a limit or not.
namespace parlow {
namespace {

EndedBatch captured(uint32_t rate, unsigned channels, double seconds) {
    std::mt19937 random(rate + channels);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    EndedBatch ended;
    ended.audio.sample_rate = rate;
    ended.audio.channels = channels;
    // In pieces of the sound server's odd sizes, so frames straddle blocks;
    // a partial frame at the end.
    size_t total = static_cast<size_t>(seconds * rate) * channels + channels / 2;
    for (size_t piece = 4410; ended.audio.samples.size() < total; piece = piece % 9000 + 1234) {
        std::vector<float> samples(std::min(piece, total - ended.audio.samples.size()));
        for (float& x : samples) {
            x = noise(random);
        }
        ended.audio.samples.append(samples);
    }
    return ended;
}

TEST(BatchClip, MatchesTheClipOfTheWholeMonoMix) {
    const struct {
        uint32_t rate;
        unsigned channels;
        double seconds;
        double cut_seconds;  // 0 for the whole capture
    } cases[] = {
        {48000, 2, 6.5, 0}, {16000, 1, 6.5, 0}, {44100, 1, 3.2, 0},
        {48000, 2, 6.5, 4}, {16000, 1, 6.5, 4}, {8000, 3, 2.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, "
                                        << c.seconds << " s, cut at " << c.cut_seconds);
        EndedBatch ended = captured(c.rate, c.channels, c.seconds);
        std::vector<float> mono = downmix_to_mono(ended.audio.samples, ended.audio.channels);
        ASSERT_EQ(ended.frames(), mono.size());
        size_t frames =
            c.cut_seconds > 0 ? static_cast<size_t>(c.cut_seconds * c.rate) : mono.size();

        BatchClip batch = prepare_batch_clip(ended, frames);
        auto want = prepare_clip(std::span(mono).first(frames), c.rate);
        ASSERT_TRUE(batch.clip && want);
        EXPECT_EQ(*batch.clip, *want);
        EXPECT_EQ(batch.level, root_mean_square(mono)) << "the level of the whole capture";
    }
}

TEST(BatchClip, ARateTheResamplerRefusesStillHasItsLevel) {
    EndedBatch ended = captured(400000, 1, 0.1);
    std::vector<float> mono = downmix_to_mono(ended.audio.samples, 1);
    BatchClip batch = prepare_batch_clip(ended, ended.frames());
    ASSERT_FALSE(batch.clip);
    EXPECT_EQ(batch.clip.error().format_line(),
              "build resampler: sample rate 400000 Hz is outside 1 to 384000 Hz");
    EXPECT_EQ(batch.level, root_mean_square(mono));
}

}  // namespace
}  // namespace parlow
