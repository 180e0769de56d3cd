#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"

namespace parlow {

struct WavFormat {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    uint16_t bits_per_sample = 0;
};

// A WAV file's samples mixed to mono, with the file's own format.
struct WavClip {
    std::vector<float> samples;
    WavFormat format;
};

// Reads integer PCM of up to 32 bits, 32-bit float and the extensible form of
// both. Failures carry the reader's own message, unwrapped.
Result<WavClip> read_wav(const fs::path& path);

// The same reader over bytes already in memory.
Result<WavClip> parse_wav(std::string_view bytes);

// Writes a mono 16-bit PCM file with a 44-byte header, creating or truncating it.
Result<void> write_wav(const fs::path& path, std::span<const float> samples, uint32_t sample_rate);

}  // namespace parlow
