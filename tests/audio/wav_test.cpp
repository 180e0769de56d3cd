/*
 * Builds WAV files byte by byte and checks the writer and the reader against them. Small helpers
 * append little-endian fields, wrap bodies in chunks and wrap chunks in a RIFF header, so a test
 * can make a correct file or break one field at a time. The writer's output is compared with these
 * bytes, while most reader cases parse them straight from memory. Real files, a full device and a
 * pipe cover what only the system can cause.
 */
#include "audio/wav.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "support/support.hpp"

namespace parlow {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;
using namespace std::string_literals;

// Low byte first, as WAV requires; bits above the lowest 16 are dropped, so callers may pass wider
// values.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// The low half goes first: 0x12345678 becomes 78 56 34 12.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The declared size is written as given and may disagree with the body, which is how the truncated
// files are made. No pad byte follows an odd body; the caller has to add it.
std::string chunk(std::string_view id, std::string_view body, uint32_t declared) {
    std::string out(id);
    put32(out, declared);
    out += body;
    return out;
}

std::string chunk(std::string_view id, std::string_view body) {
    return chunk(id, body, static_cast<uint32_t>(body.size()));
}

// The defaults describe 16 kHz mono 16-bit PCM, so a test names only the fields it changes.
// Designated initializers must follow the order of declaration.
struct Fmt {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 16000;
    uint16_t bits = 16;
    int block_align = -1;  // -1: channels x container bytes
    // Extensible form: the valid bits and the sub-format's tag.
    uint16_t valid_bits = 0;
    uint16_t sub_tag = 0;
    // Spoils the sub-format GUID while leaving sub_tag as it is.
    bool bad_guid = false;
};

std::string fmt_body(const Fmt& f) {
    std::string body;
    put16(body, f.tag);
    put16(body, f.channels);
    put32(body, f.rate);
    // Bits round up to whole bytes: 12 bits take 2, so 12-bit stereo aligns to 4. An override of 0
    // is written as 0; only negative values mean "derive it".
    uint32_t align = f.block_align >= 0 ? static_cast<uint32_t>(f.block_align)
                                        : f.channels * ((f.bits + 7u) / 8u);
    // Unsigned arithmetic wraps here for the rate 4294967295 (times 2 gives 4294967294), and the
    // reader is still expected to accept that file.
    put32(body, f.rate * align);
    put16(body, align);
    put16(body, f.bits);
    if (f.tag == 0xFFFE) {
        // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
        // GUID. The whole body is then 16 + 2 + 22 = 40 bytes.
        put16(body, 22);
        put16(body, f.valid_bits);
        put32(body, 0);
        // These two bytes open the 16-byte GUID and the 14 in the tail complete it.
        put16(body, f.sub_tag);
        const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        body.append(reinterpret_cast<const char*>(tail), sizeof tail);
        if (f.bad_guid) {
            body.back() = 0x72;
        }
    }
    return body;
}

std::string riff(std::string_view chunks) {
    std::string out = "RIFF";
    // Counts the form type and the chunks but not the 8 bytes of the RIFF tag and this field. A
    // file without samples declares 4 + 24 + 8 = 36 and is 44 bytes long.
    put32(out, static_cast<uint32_t>(4 + chunks.size()));
    out += "WAVE";
    out += chunks;
    return out;
}

std::string wav(const Fmt& f, std::string_view data) {
    return riff(chunk("fmt ", fmt_body(f)) + chunk("data", data));
}

std::string samples16(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        // Through int16_t first, so negative values keep their two's complement bits: -1 becomes
        // FF FF.
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    return out;
}

TEST(WriteWav, WritesTheExactBytes) {
    TempDir dir;
    ASSERT_TRUE(write_wav(dir / "a.wav", std::vector<float>{1.5f, -1.5f, 0.5f, NAN}, 16000));
    // Input is clamped to -1..1, scaled by 32767 and truncated: 1.5 gives 32767, -1.5 gives -32767
    // rather than -32768, and 0.5 gives 16383 from 16383.5. NaN is written as 0.
    std::string expected =
        riff(chunk("fmt ", fmt_body({})) + chunk("data", samples16({32767, -32767, 16383, 0})));
    EXPECT_EQ(read_text(dir / "a.wav"), expected);

    ASSERT_TRUE(write_wav(dir / "a.wav", std::vector<float>{}, 48000));
    std::string empty = read_text(dir / "a.wav");
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty, riff(chunk("fmt ", fmt_body({.rate = 48000})) + chunk("data", "")));
}

TEST(WriteWav, LongClipGoesThroughTheBuffer) {
    TempDir dir;
    std::vector<float> clip(20000);
    for (size_t i = 0; i < clip.size(); ++i) {
        // The remainder is made signed before 100 is subtracted; in size_t the lower half of the
        // range would wrap.
        clip[i] = static_cast<float>(static_cast<int>(i % 200) - 100) / 100.0f;
    }
    ASSERT_TRUE(write_wav(dir / "long.wav", clip, 8000));
    auto back = read_wav(dir / "long.wav");
    ASSERT_TRUE(back) << back.error().format_line();
    ASSERT_EQ(back->samples.size(), clip.size());
    EXPECT_EQ(back->format.sample_rate, 8000u);
    for (size_t i = 0; i < clip.size(); ++i) {
        // Writing scales by 32767 and reading divides by 32768, so a round trip is not the
        // identity: -1.0 comes back as -32767 / 32768.
        float expected = static_cast<float>(static_cast<int16_t>(clip[i] * 32767.0f)) / 32768.0f;
        ASSERT_EQ(back->samples[i], expected) << i;
    }
}

TEST(WriteWav, CreateFailureNamesThePath) {
    TempDir dir;
    write_text(dir / "file", "x");
    // A regular file stands where the path needs a directory, so the open itself fails.
    auto written = write_wav(dir / "file" / "a.wav", std::vector<float>{0.0f}, 16000);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().format_line(),
              "create " + (dir / "file" / "a.wav").string() + ": Not a directory");
}

TEST(WriteWav, WriteFailureIsReported) {
    // On Linux this device opens normally and fails writes with ENOSPC, which gets past the create
    // step and reaches the write error.
    auto written = write_wav("/dev/full", std::vector<float>(10000, 0.5f), 16000);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().format_line(), "No space left on device");
}

// The size fields are 32-bit: a longer clip is refused instead of wrapping
// them into a file that reads back as something else.
TEST(WriteWav, RefusesAClipTheHeaderCannotDescribe) {
    // The first count that does not fit: the RIFF size would be 36 + 2 * 2147483630 = 4294967296,
    // one more than 32 bits hold and so stored as 0.
    const size_t count = (size_t{UINT32_MAX} - 36) / 2 + 1;
    // Address space only: the check comes before any sample is read.
    void* pages = mmap(nullptr, count * sizeof(float), PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    TempDir dir;
    auto written = write_wav(dir / "long.wav", {static_cast<const float*>(pages), count}, 16000);
    // Unmapped before the assertions, because a failing ASSERT returns from the test at once.
    munmap(pages, count * sizeof(float));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().format_line(),
              "clip of 2147483630 samples is too long for a WAV file");
    // The refusal has to come before the file is created, or an empty one would be left behind.
    EXPECT_FALSE(fs::exists(dir / "long.wav"));
}

TEST(WriteWav, TruncatesAnExistingFile) {
    TempDir dir;
    write_text(dir / "a.wav", std::string(1000, 'x'));
    ASSERT_TRUE(write_wav(dir / "a.wav", std::vector<float>{0.0f}, 16000));
    // 44 bytes of header and one 2-byte sample; without truncation the file would still have 1000
    // bytes.
    EXPECT_EQ(read_text(dir / "a.wav").size(), 46u);
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<float> samples;
    // Sample rate, channels and bits per sample, in that order. The bits are the valid ones, so 24
    // bits stored in 32 are reported as 24.
    WavFormat format;
};

TEST(ReadWav, ReadsEveryFormat) {
    auto f32 = [](std::initializer_list<float> values) {
        std::string out;
        for (float v : values) {
            uint32_t raw;
            // Copies the bit pattern, so that put32 writes the IEEE 754 bytes low byte first.
            std::memcpy(&raw, &v, 4);
            put32(out, raw);
        }
        return out;
    };
    // Integers are scaled by their container: 0x4000 in 16 bits is 16384 / 32768 = 0.5 even when
    // only 12 bits are valid. 8-bit samples are unsigned around 128, so 0xC0 gives (192 - 128) /
    // 128 = 0.5. Floats pass unclamped, as -2.0 shows, and an extensible header with 0 valid bits
    // falls back to the container's 16. Byte strings are built with an explicit length because
    // they contain NULs.
    const ReadCase cases[] = {
        {"8-bit is centred",
         wav({.bits = 8}, std::string("\x00\x80\xFF\xC0", 4)),
         {-1.0f, 0.0f, 127.0f / 128.0f, 0.5f},
         {16000, 1, 8}},
        {"16-bit stereo averages",
         wav({.channels = 2, .rate = 44100}, samples16({16384, -16384, 16384, 0})),
         {0.0f, 0.25f},
         {44100, 2, 16}},
        {"16-bit extremes",
         wav({}, samples16({-32768, 32767})),
         {-1.0f, 32767.0f / 32768.0f},
         {16000, 1, 16}},
        {"24-bit",
         wav({.bits = 24}, std::string("\x00\x00\x40\x00\x00\x80", 6)),
         {0.5f, -1.0f},
         {16000, 1, 24}},
        {"32-bit integer",
         wav({.bits = 32}, std::string("\x00\x00\x00\x40\x00\x00\x00\x80", 8)),
         {0.5f, -1.0f},
         {16000, 1, 32}},
        {"12 bits left-justified in 16",
         wav({.bits = 12}, samples16({0x4000, -0x8000})),
         {0.5f, -1.0f},
         {16000, 1, 12}},
        {"32-bit float",
         wav({.tag = 3, .rate = 48000, .bits = 32}, f32({0.25f, -2.0f})),
         {0.25f, -2.0f},
         {48000, 1, 32}},
        {"extensible PCM",
         wav({.tag = 0xFFFE, .sub_tag = 1}, samples16({8192})),
         {0.25f},
         {16000, 1, 16}},
        {"extensible 24 valid bits in 32",
         wav({.tag = 0xFFFE, .bits = 32, .valid_bits = 24, .sub_tag = 1},
             std::string("\x00\x00\x00\x40", 4)),
         {0.5f},
         {16000, 1, 24}},
        {"extensible float",
         wav({.tag = 0xFFFE, .channels = 2, .bits = 32, .sub_tag = 3}, f32({0.5f, 0.25f})),
         {0.375f},
         {16000, 2, 32}},
        {"partial last frame dropped",
         wav({.channels = 2}, samples16({16384, 16384, 16384})),
         {0.5f},
         {16000, 2, 16}},
        {"other chunks are skipped, odd ones padded",
         riff(chunk("LIST", "abc") + std::string(1, '\0') + chunk("fmt ", fmt_body({})) +
              chunk("fact", "1234") + chunk("data", samples16({16384}))),
         {0.5f},
         {16000, 1, 16}},
        {"rate 0 is read as it is", wav({.rate = 0}, samples16({0})), {0.0f}, {0, 1, 16}},
        {"rate 4294967295 is read as it is",
         wav({.rate = 4294967295u}, samples16({0})),
         {0.0f},
         {4294967295u, 1, 16}},
        {"no samples", wav({}, ""), {}, {16000, 1, 16}},
    };
    for (const auto& c : cases) {
        auto clip = parse_wav(c.bytes);
        ASSERT_TRUE(clip) << c.name << ": " << clip.error().format_line();
        // Exact comparison works because the expected values are all fractions with a power of two
        // below, which float holds without rounding.
        EXPECT_EQ(clip->samples, c.samples) << c.name;
        EXPECT_EQ(clip->format.sample_rate, c.format.sample_rate) << c.name;
        EXPECT_EQ(clip->format.channels, c.format.channels) << c.name;
        EXPECT_EQ(clip->format.bits_per_sample, c.format.bits_per_sample) << c.name;
    }
}

TEST(ReadWav, AveragesFramesThatSpanSeveralReadBlocks) {
    // Three 16-bit channels: frames of 6 bytes over blocks of about 64 KiB,
    // with a partial frame at the end.
    constexpr int kFrames = 30000;
    std::string data;
    std::vector<float> expected;
    for (int f = 0; f < kFrames; ++f) {
        // Kept below 4096 so that 3 * v, at most 12285, fits a signed 16-bit sample.
        int v = f % 4096;
        put16(data, static_cast<uint16_t>(v));
        put16(data, static_cast<uint16_t>(2 * v));
        put16(data, static_cast<uint16_t>(3 * v));
        expected.push_back((v + 2.0f * v + 3.0f * v) / 32768.0f / 3.0f);
    }
    // One sample of a three-channel frame: it must be dropped, leaving 30000 frames.
    put16(data, 1000);
    auto clip = parse_wav(wav({.channels = 3}, data));
    ASSERT_TRUE(clip) << clip.error().format_line();
    ASSERT_EQ(clip->samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // A tolerance, since the reader may round in another order than the sum above.
        ASSERT_NEAR(clip->samples[i], expected[i], 1e-6f) << "frame " << i;
    }
}

TEST(ReadWav, RefusesMalformedFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string fmt16 = chunk("fmt ", fmt_body({}));
    // Each row pins which check answers first. Zero channels and zero bits set block_align to 2,
    // yet the zero must be reported, not the alignment. A LIST chunk claiming 1000000 bytes runs
    // past the end, so the search finds no data chunk. A fmt chunk declaring 14 bytes is too
    // small, while one declaring 16 with 10 present is cut short. The s suffix keeps the NULs
    // inside the literals, which a plain C string would end at.
    const Case cases[] = {
        {"empty", "", "no RIFF tag found"},
        {"other container", "RIFX\x04\0\0\0WAVE"s, "no RIFF tag found"},
        {"no form type", "RIFF\x04\0\0\0"s, "no WAVE tag found"},
        {"other form type", "RIFF\x04\0\0\0AVI "s, "no WAVE tag found"},
        {"no chunks", riff(""), "missing fmt chunk"},
        {"data before fmt", riff(chunk("data", "") + fmt16), "missing fmt chunk"},
        {"no data", riff(fmt16), "missing data chunk"},
        {"chunk size past the file", riff(fmt16 + chunk("LIST", "ab", 1000000)),
         "missing data chunk"},
        {"fmt too small", riff(chunk("fmt ", fmt_body({}).substr(0, 14)) + chunk("data", "")),
         "invalid fmt chunk size"},
        {"fmt cut short", riff(chunk("fmt ", fmt_body({}).substr(0, 10), 16)),
         "unexpected end of file in fmt chunk"},
        {"extensible fmt too small",
         riff(chunk("fmt ", fmt_body({.tag = 0xFFFE, .sub_tag = 1}).substr(0, 18)) +
              chunk("data", "")),
         "invalid fmt chunk size"},
        {"zero channels", wav({.channels = 0, .block_align = 2}, ""),
         "file contains zero channels"},
        {"zero bits", wav({.bits = 0, .block_align = 2}, ""), "bits per sample is 0"},
        {"odd block alignment", wav({.block_align = 3}, samples16({1})), "invalid block alignment"},
        {"block alignment of another depth", wav({.channels = 2, .block_align = 2}, ""),
         "invalid block alignment"},
        {"compressed", wav({.tag = 2}, ""), "unsupported WAV format tag 2"},
        {"unknown sub-format", wav({.tag = 0xFFFE, .sub_tag = 1, .bad_guid = true}, ""),
         "unsupported WAV sub-format"},
        {"more valid bits than bits", wav({.tag = 0xFFFE, .valid_bits = 20, .sub_tag = 1}, ""),
         "valid bits per sample exceed bits per sample"},
        {"64-bit float", wav({.tag = 3, .bits = 64}, std::string(8, '\0')),
         "unsupported WAV format Float at 64 bits"},
        {"16-bit float", wav({.tag = 3, .bits = 16}, std::string(2, '\0')),
         "unsupported WAV format Float at 16 bits"},
        {"40-bit integer", wav({.bits = 40}, std::string(5, '\0')),
         "unsupported WAV format Int at 40 bits"},
        {"odd data length", wav({}, "abc"), "data chunk length is not a multiple of sample size"},
        {"data cut short", riff(fmt16 + chunk("data", samples16({1, 2}), 1000)),
         "read integer samples: unexpected end of file"},
        // Claims 4 GiB; must neither allocate that nor read past the file.
        {"data size past the file",
         riff(chunk("fmt ", fmt_body({.bits = 8})) + chunk("data", "ab", 0xFFFFFFFF)),
         "read integer samples: unexpected end of file"},
        {"float data cut short",
         riff(chunk("fmt ", fmt_body({.tag = 3, .bits = 32})) + chunk("data", "abcd", 8)),
         "read f32 samples: unexpected end of file"},
    };
    for (const auto& c : cases) {
        auto clip = parse_wav(c.bytes);
        ASSERT_FALSE(clip) << c.name;
        // Compares the whole text, so rewording a reader error means changing its row here.
        EXPECT_EQ(clip.error().format_line(), c.message) << c.name;
    }
}

TEST(ReadWav, FileErrorsAreTheSystemsOwn) {
    TempDir dir;
    auto missing = read_wav(dir / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().format_line(), "No such file or directory");
    auto folder = read_wav(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().format_line(), "Is a directory");
    // Four bytes pass the RIFF check and end before the form type, so a parser error must come
    // through read_wav unchanged.
    write_text(dir / "bad.wav", "RIFF");
    auto bad = read_wav(dir / "bad.wav");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().format_line(), "no WAVE tag found");
}

// A pipe has no size to go by: the reader must still take what arrives.
TEST(ReadWav, ReadsFromAPipe) {
    TempDir dir;
    fs::path fifo = dir / "in.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 50000 silent stereo frames and one at 0.5. This is more than a Linux pipe holds by default,
    // so it cannot arrive in one piece, and the last sample shows that the reader went on to the
    // end.
    std::string bytes = wav({.channels = 2}, std::string(200000, '\0') + samples16({16384, 16384}));
    // Opening a FIFO blocks until the other end is opened too, so writing and reading need two
    // threads. The writer is declared after the path and bytes it captures by reference, so it is
    // joined before they are destroyed, also when an assertion returns early.
    std::jthread writer([&] { write_text(fifo, bytes); });
    auto clip = read_wav(fifo);
    ASSERT_TRUE(clip) << clip.error().format_line();
    ASSERT_EQ(clip->samples.size(), 50001u);
    EXPECT_EQ(clip->samples.back(), 0.5f);
}

}  // namespace
}  // namespace parlow
