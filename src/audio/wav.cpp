/*
 * Decodes WAV input into mono float samples and encodes mono floats as 16-bit PCM. Both readers
 * wrap their input in a `ByteSource` and pass it to `parse_source`, which walks the chunks in
 * order: `parse_fmt` must have validated the layout before `read_samples` can turn the data chunk
 * into floats. The writer sends a header with empty size fields and then the samples through
 * `WavWriter`, which fills the sizes in at the end from what reached the file. Failures travel
 * back as `Result`, with `PV_TRY` leaving the enclosing function early.
 */
#include "audio/wav.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "audio/audio.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"

namespace parlow {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
// Says that the actual tag sits in the first two bytes of the sub-format GUID.
constexpr uint16_t kFormatExtensible = 0xFFFE;

// The tail shared by the extensible sub-format GUIDs of PCM and float.
constexpr std::array<uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Bytes from a file or from memory. `remaining` is known for regular files and
// memory, so nothing is sized by what a header merely claims.
class ByteSource {
  public:
    // Neither kind of source owns its input: the bytes or the descriptor must outlive it.
    static ByteSource memory(std::string_view bytes) { return ByteSource(bytes); }
    static ByteSource file(int fd, std::optional<uint64_t> size) { return ByteSource(fd, size); }

    // Fills `out` up to `size` bytes; fewer only at the end of the input.
    Result<size_t> read(uint8_t* out, size_t size) {
        size_t done = 0;
        while (done < size) {
            // An empty window is the end for memory, which has no descriptor, but only a cue to
            // refill for a file.
            if (pos_ == end_) {
                if (fd_ < 0) {
                    break;
                }
                size_t got = PV_TRY(refill());
                if (got == 0) {
                    break;
                }
            }
            size_t n = std::min(size - done, static_cast<size_t>(end_ - pos_));
            std::memcpy(out + done, pos_, n);
            pos_ += n;
            done += n;
        }
        // Clamped at zero, because a file can grow after its size was taken and yield more than
        // was counted.
        if (remaining_) {
            *remaining_ -= std::min<uint64_t>(*remaining_, done);
        }
        return done;
    }

    // Skips up to `size` bytes; false when the input ended first.
    Result<bool> skip(uint64_t size) {
        // Reads and discards instead of seeking, so pipes work too. Skipping 10000 bytes takes
        // reads of 4096, 4096 and 1808.
        uint8_t scratch[4096];
        while (size > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(size, sizeof scratch));
            size_t got = PV_TRY(read(scratch, want));
            if (got < want) {
                return false;
            }
            size -= got;
        }
        return true;
    }

    std::optional<uint64_t> remaining() const { return remaining_; }

  private:
    explicit ByteSource(std::string_view bytes)
        : pos_(reinterpret_cast<const uint8_t*>(bytes.data())),
          end_(pos_ + bytes.size()),
          remaining_(bytes.size()) {}
    ByteSource(int fd, std::optional<uint64_t> size) : fd_(fd), buffer_(65536), remaining_(size) {
        // The window starts empty, so the first read refills it.
        pos_ = end_ = buffer_.data();
    }

    // Overwrites the whole buffer, so it may run only once the window is used up. Returns 0 at the
    // end of the input.
    Result<size_t> refill() {
        size_t n = PV_TRY(read_some(fd_, buffer_.data(), buffer_.size()));
        pos_ = buffer_.data();
        end_ = pos_ + n;
        return n;
    }

    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    // The unread window. For a file it points into `buffer_`, so a copied source would go on
    // reading the buffer of the original.
    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    std::optional<uint64_t> remaining_;
};

enum class SampleKind { Int, Float };

// `container_bits` is the width a sample is stored in, `valid_bits` how many of those carry
// signal. Once `parse_fmt` succeeds, channels and both widths are nonzero and valid never exceeds
// container, which the divisions and shifts in `read_samples` rely on.
struct FmtChunk {
    SampleKind kind = SampleKind::Int;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t block_align = 0;
    uint16_t container_bits = 0;
    uint16_t valid_bits = 0;
};

// `size` is the length the chunk claims, not that of `body`: the caller must supply at least
// min(size, 40) readable bytes.
Result<FmtChunk> parse_fmt(const uint8_t* body, uint32_t size) {
    if (size < 16) {
        return fail("invalid fmt chunk size");
    }
    FmtChunk fmt;
    uint16_t tag = le16(body);
    fmt.channels = le16(body + 2);
    fmt.sample_rate = le32(body + 4);
    fmt.block_align = le16(body + 12);
    fmt.container_bits = le16(body + 14);
    fmt.valid_bits = fmt.container_bits;
    if (tag == kFormatExtensible) {
        // The extension is 22 bytes after its own 2-byte length, which itself follows the 16 basic
        // bytes: 16 + 2 + 22 = 40.
        if (size < 40 || le16(body + 16) < 22) {
            return fail("invalid fmt chunk size");
        }
        if (uint16_t valid = le16(body + 18); valid != 0) {
            fmt.valid_bits = valid;
        }
        if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), body + 26)) {
            return fail("unsupported WAV sub-format");
        }
        // The embedded tag replaces the outer one and goes through the same check below, so an
        // extensible tag nested here is rejected.
        tag = le16(body + 24);
    }
    if (tag == kFormatPcm) {
        fmt.kind = SampleKind::Int;
    } else if (tag == kFormatFloat) {
        fmt.kind = SampleKind::Float;
    } else {
        return fail("unsupported WAV format tag " + std::to_string(tag));
    }
    if (fmt.channels == 0) {
        return fail("file contains zero channels");
    }
    if (fmt.container_bits == 0) {
        return fail("bits per sample is 0");
    }
    if (fmt.valid_bits > fmt.container_bits) {
        return fail("valid bits per sample exceed bits per sample");
    }
    // Widths round up to whole bytes: 12 bits take 2, 24 bits take 3, so a stereo 24-bit frame
    // must be 6 bytes.
    uint32_t container_bytes = (fmt.container_bits + 7u) / 8u;
    if (fmt.block_align != static_cast<uint32_t>(fmt.channels) * container_bytes) {
        return fail("invalid block alignment");
    }
    return fmt;
}

// Converts one little-endian container to a sample; `shift` drops the padding
// below the valid bits of left-justified data.
struct IntDecoder {
    // With 20 valid bits in a 3-byte container, `shift` is 4 and `scale` is 1/2^19, which maps the
    // lowest value to -1.0.
    uint32_t bytes;
    uint32_t shift;
    float scale;

    float operator()(const uint8_t* p) const {
        int32_t value = 0;
        switch (bytes) {
            case 1:
                value = static_cast<int32_t>(p[0]) - 128;  // 8-bit data is stored unsigned
                break;
            case 2:
                value = static_cast<int16_t>(le16(p));
                break;
            case 3:
                // Built in the top three bytes and shifted back down so that the sign extends: FF
                // FF FF becomes 0xFFFFFF00, that is -256, and then -1.
                value = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) |
                                             (static_cast<uint32_t>(p[1]) << 16) |
                                             (static_cast<uint32_t>(p[2]) << 24)) >>
                        8;
                break;
            default:
                value = static_cast<int32_t>(le32(p));
                break;
        }
        return static_cast<float>(value >> shift) * scale;
    }
};

Result<std::vector<float>> read_samples(ByteSource& source, const FmtChunk& fmt,
                                        uint32_t data_size) {
    uint32_t bytes = (fmt.container_bits + 7u) / 8u;
    std::string context;
    IntDecoder decode{bytes, 0, 1.0f};
    if (fmt.kind == SampleKind::Float) {
        if (fmt.container_bits != 32 || fmt.valid_bits != 32) {
            return fail("unsupported WAV format Float at " + std::to_string(fmt.valid_bits) +
                        " bits");
        }
        context = "read f32 samples";
    } else {
        // Keeps `bytes` within 1 to 4, so the decoder's default case sees only 4-byte containers.
        if (fmt.container_bits > 32) {
            return fail("unsupported WAV format Int at " + std::to_string(fmt.valid_bits) +
                        " bits");
        }
        context = "read integer samples";
        decode.shift = bytes * 8 - fmt.valid_bits;
        // Full scale is half the range of the valid bits: 16 bits give 1/32768. The 64-bit one
        // leaves room for the shift by 31 that 32 bits need.
        decode.scale = 1.0f / static_cast<float>(uint64_t{1} << (fmt.valid_bits - 1));
    }
    // Checked against one sample, not one frame, so data may still end in a partial frame.
    if (data_size % bytes != 0) {
        return fail("data chunk length is not a multiple of sample size");
    }

    // Several channels are averaged block by block, so the clip is held once, in mono.
    std::vector<float> samples;
    std::vector<float> interleaved;
    // Mono decodes straight into the result; otherwise `interleaved` holds one block at a time
    // until it is averaged.
    std::vector<float>& decoded = fmt.channels > 1 ? interleaved : samples;
    // Reserves for the bytes really there, so a short file claiming 4 GB does not allocate for it.
    // With an unknown size nothing is reserved and the vector grows as it is filled.
    uint64_t present = std::min<uint64_t>(data_size, source.remaining().value_or(0));
    samples.reserve(static_cast<size_t>(present / bytes / fmt.channels));
    // One loop per layout, so that nothing is decided per sample.
    auto convert = [&](const uint8_t* from, size_t count, auto&& one) {
        size_t at = decoded.size();
        decoded.resize(at + count);
        float* to = decoded.data() + at;
        for (size_t i = 0; i < count; ++i) {
            to[i] = one(from + i * bytes);
        }
    };
    // The bits are copied as they are: values beyond full scale and NaN pass through unchanged.
    auto float_sample = [](const uint8_t* p) {
        float value;
        uint32_t raw = le32(p);
        std::memcpy(&value, &raw, sizeof value);
        return value;
    };
    auto pcm16_sample = [&decode](const uint8_t* p) {
        return static_cast<float>(static_cast<int16_t>(le16(p)) >> decode.shift) * decode.scale;
    };
    // Whole frames per block, so no sample or frame straddles two reads.
    size_t frame_bytes = size_t{bytes} * fmt.channels;
    // About 64 KiB: stereo 24-bit gives 10922 frames, 65532 bytes. A frame larger than 64 KiB gets
    // a block of its own size, and empty data an empty block that the loop never touches.
    std::vector<uint8_t> block(
        std::min<size_t>(std::max<size_t>(65536 / frame_bytes, 1) * frame_bytes, data_size));
    uint64_t left = data_size;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        auto got = source.read(block.data(), want);
        if (!got) {
            return fail(std::move(got.error()).context(context));
        }
        // Truncated data fails the whole read; the samples decoded so far are not returned.
        if (*got < want) {
            return fail(Error("unexpected end of file").context(context));
        }
        if (fmt.kind == SampleKind::Float) {
            convert(block.data(), want / bytes, float_sample);
        } else if (bytes == 2) {
            convert(block.data(), want / bytes, pcm16_sample);
        } else {
            convert(block.data(), want / bytes, decode);
        }
        if (fmt.channels > 1) {
            // A partial frame can only end the data; it is dropped.
            std::vector<float> mono = downmix_to_mono(interleaved, fmt.channels);
            samples.insert(samples.end(), mono.begin(), mono.end());
            // Without this the next pass would average these frames again. The capacity stays for
            // reuse.
            interleaved.clear();
        }
        left -= want;
    }
    return samples;
}

// Returns at the first data chunk and leaves whatever follows unread. The RIFF size field is not
// consulted.
Result<WavClip> parse_source(ByteSource& source) {
    uint8_t riff[12];
    size_t got = PV_TRY(source.read(riff, sizeof riff));
    if (got < 4 || std::memcmp(riff, "RIFF", 4) != 0) {
        return fail("no RIFF tag found");
    }
    if (got < 12 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return fail("no WAVE tag found");
    }
    // Also selects the error when the input runs out: before a fmt chunk that is what is missing,
    // afterwards the data.
    std::optional<FmtChunk> fmt;
    while (true) {
        uint8_t header[8];
        got = PV_TRY(source.read(header, sizeof header));
        if (got < sizeof header) {
            return fail(fmt ? "missing data chunk" : "missing fmt chunk");
        }
        uint32_t size = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            if (!fmt) {
                return fail("missing fmt chunk");
            }
            std::vector<float> samples = PV_TRY(read_samples(source, *fmt, size));
            WavFormat format{fmt->sample_rate, fmt->channels, fmt->valid_bits};
            return WavClip{std::move(samples), format};
        }
        uint64_t skip = size + (size & 1u);  // chunks are padded to even sizes
        // Only the first fmt chunk counts; a later one is skipped like an unknown chunk.
        if (std::memcmp(header, "fmt ", 4) == 0 && !fmt) {
            uint8_t body[40] = {};
            size_t want = std::min<size_t>(size, sizeof body);
            if (PV_TRY(source.read(body, want)) < want) {
                return fail("unexpected end of file in fmt chunk");
            }
            fmt = PV_TRY(parse_fmt(body, size));
            // Only the rest of the chunk is left to skip: nothing for 16 bytes, 10 for a chunk of
            // 50.
            skip -= want;
        }
        if (!PV_TRY(source.skip(skip))) {
            return fail(fmt ? "missing data chunk" : "missing fmt chunk");
        }
    }
}

// Writes through a small buffer; the size fields are patched when finished.
class WavWriter {
  public:
    explicit WavWriter(UniqueFd fd) : fd_(std::move(fd)) {}

    Result<void> put(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            // A full buffer is flushed at once, so each pass starts with room and moves at least
            // one byte.
            size_t n = std::min(size, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, p, n);
            used_ += n;
            p += n;
            size -= n;
            if (used_ == sizeof buffer_) {
                PV_TRY(flush());
            }
        }
        return {};
    }

    Result<void> flush() {
        PV_TRY(write_all(fd_.get(), {reinterpret_cast<const char*>(buffer_), used_}));
        // Reset only after a successful write. After a failure the writer should be abandoned, not
        // given more data.
        used_ = 0;
        return {};
    }

    // Flushes and fills in the RIFF and data sizes of what reached the file.
    Result<void> finish() {
        // The sizes are derived from the file offset, so buffered bytes must be written first.
        PV_TRY(flush());
        return patch_sizes();
    }

    // After a failed write: sizes of the whole samples already written, if possible.
    void abandon() { (void)patch_sizes(); }

    static void store32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }

    static void store16(uint8_t* p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }

  private:
    // Ends the writer's use by closing the file. It needs a seekable one: on a pipe `lseek` fails,
    // and so does finishing.
    Result<void> patch_sizes() {
        // The file offset counts every byte that reached the file, a partial write's too.
        off_t flushed = ::lseek(fd_.get(), 0, SEEK_CUR);
        if (flushed < 0) {
            return fail(Error::from_errno(errno));
        }
        // Takes off the 44-byte header and any half sample: an offset of 1047 leaves 1003, rounded
        // down to 1002. An offset within the header counts as no data.
        uint64_t data = flushed > 44 ? (static_cast<uint64_t>(flushed) - 44) & ~uint64_t{1} : 0;
        uint32_t data_bytes = static_cast<uint32_t>(data);
        uint8_t riff_size[4];
        uint8_t data_size[4];
        // The RIFF size leaves out its own first 8 bytes, so the header adds 44 - 8 = 36.
        store32(riff_size, 36 + data_bytes);
        store32(data_size, data_bytes);
        if (::pwrite(fd_.get(), riff_size, 4, 4) != 4 ||
            ::pwrite(fd_.get(), data_size, 4, 40) != 4) {
            // A short write need not set errno, and an error code of 0 would read as success.
            return fail(Error::from_errno(errno == 0 ? EIO : errno));
        }
        // Closed explicitly because some write errors are reported only here.
        if (::close(fd_.release()) != 0) {
            return fail(Error::from_errno(errno));
        }
        return {};
    }

    UniqueFd fd_;
    uint8_t buffer_[8192];
    size_t used_ = 0;
};

int16_t to_pcm16(float x) {
    // `clamp` lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(x)) {
        return 0;
    }
    // Truncates toward zero: 0.5 gives 16383. The scale is symmetric, so -1.0 becomes -32767 and
    // -32768 is never written.
    return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace

Result<WavClip> parse_wav(std::string_view bytes) {
    ByteSource source = ByteSource::memory(bytes);
    return parse_source(source);
}

Result<WavClip> read_wav(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return fail(Error::from_errno(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(Error::from_errno(errno));
    }
    // A directory opens read-only without error, so it is turned away here.
    if (S_ISDIR(info.st_mode)) {
        return fail(Error::from_errno(EISDIR));
    }
    std::optional<uint64_t> size;
    // For pipes and devices `st_size` does not tell the length, so it stays unknown.
    if (S_ISREG(info.st_mode)) {
        size = static_cast<uint64_t>(info.st_size);
    }
    ByteSource source = ByteSource::file(fd.get(), size);
    return parse_source(source);
}

Result<void> write_wav(const fs::path& path, std::span<const float> samples, uint32_t sample_rate) {
    // The size fields are 32-bit: a longer clip would wrap them into a corrupt file.
    if (samples.size() > (uint64_t{UINT32_MAX} - 36) / 2) {
        // The limit is 2147483629 samples, whose RIFF size of 4294967294 still fits. Checked
        // before the open, which would already have emptied an existing file.
        return fail("clip of " + std::to_string(samples.size()) +
                    " samples is too long for a WAV file");
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        return fail_errno("create " + display(path));
    }
    WavWriter writer(std::move(fd));
    // The size fields at offsets 4 and 40 stay zero until the writer patches them.
    uint8_t header[44] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    WavWriter::store32(header + 16, 16);
    WavWriter::store16(header + 20, kFormatPcm);
    WavWriter::store16(header + 22, 1);
    WavWriter::store32(header + 24, sample_rate);
    // Bytes per second, at 2 bytes per mono frame: 24000 Hz gives 48000.
    WavWriter::store32(header + 28, sample_rate * 2);
    WavWriter::store16(header + 32, 2);
    WavWriter::store16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);

    // Gathers the early exits of `PV_TRY` in one place, so that a failed write reaches `abandon`
    // below instead of leaving `write_wav` directly.
    auto write_all = [&]() -> Result<void> {
        PV_TRY(writer.put(header, sizeof header));
        for (float x : samples) {
            uint8_t bytes[2];
            WavWriter::store16(bytes, static_cast<uint16_t>(to_pcm16(x)));
            PV_TRY(writer.put(bytes, sizeof bytes));
        }
        return {};
    };
    if (auto written = write_all(); !written) {
        writer.abandon();
        // The first write error is what the caller sees, whether or not patching the sizes worked.
        return written;
    }
    return writer.finish();
}

}  // namespace parlow
