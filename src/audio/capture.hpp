#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "audio/audio_host.hpp"
#include "core/error.hpp"
#include "core/panic.hpp"

namespace parlow {

// A value behind a lock. A holder that fails while holding it poisons it: from
// then on it reads as empty and is no longer written.
template <class T>
class PoisonableCell {
  public:
    PoisonableCell() = default;
    explicit PoisonableCell(T value) : value_(std::move(value)) {}

    // Runs `change` on the value under the lock; false when the cell is poisoned.
    // A failure escaping `change` poisons the cell and is reported, not thrown:
    // writers run on threads that must not unwind.
    template <class F>
    bool write(F&& change) noexcept {
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            return false;
        }
        try {
            change(value_);
            return true;
        } catch (const std::exception& e) {
            poisoned_ = true;
            report_panic(e.what());
        } catch (...) {
            poisoned_ = true;
            report_panic("unknown exception");
        }
        return false;
    }

    // What `look` gives for the value under the lock; nothing when poisoned.
    template <class F>
    auto read(F&& look) const -> std::optional<std::invoke_result_t<F, const T&>> {
        std::lock_guard lock(mutex_);
        if (poisoned_) {
            return std::nullopt;
        }
        try {
            return look(value_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

  private:
    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    T value_{};
};

class SampleBlocks;

// The frames from `from_frame` up to `to_frame` (or the end) mixed to mono
// straight from the blocks, as downmix_to_mono does for one piece.
std::vector<float> downmix_to_mono(const SampleBlocks& samples, unsigned channels,
                                   size_t from_frame = 0, size_t to_frame = SIZE_MAX);

// Interleaved samples kept in blocks of a fixed size, so that appending never
// moves what is stored: the sound server's thread appends under the buffer's
// lock, and a long take must not make it copy the whole take there.
class SampleBlocks {
  public:
    SampleBlocks() = default;
    // The samples as the first block, taken over without a copy.
    explicit SampleBlocks(std::vector<float> samples);

    void append(std::span<const float> samples);
    size_t size() const { return size_; }
    // The samples from `from` on, in one piece.
    std::vector<float> copy_from(size_t from) const;

    friend std::vector<float> downmix_to_mono(const SampleBlocks& samples, unsigned channels,
                                              size_t from_frame, size_t to_frame);

    friend class MonoCursor;

  private:
    // The block that holds sample `from` and the offset of `from` in it.
    std::pair<size_t, size_t> locate(size_t from) const;

    std::vector<std::vector<float>> blocks_;
    size_t size_ = 0;
};

// Reads interleaved blocks in order as the mono samples downmix_to_mono
// would give, a piece at a time, and keeps the sum of their squares (in
// double, in order) for the level.
class MonoCursor {
  public:
    MonoCursor(const SampleBlocks& samples, unsigned channels)
        : samples_(samples), channels_(std::max(channels, 1u)) {}

    // The mono samples there are: whole frames.
    size_t frames() const { return samples_.size() / channels_; }
    // The next out.size() samples; no more than there are left.
    void read(std::span<float> out);
    // Reads what is left, for its squares only.
    void skip_rest();
    double sum_of_squares() const { return squares_; }

  private:
    const SampleBlocks& samples_;
    unsigned channels_;
    size_t block_ = 0;
    size_t offset_ = 0;
    size_t read_ = 0;
    double squares_ = 0;
};

// Interleaved 32-bit float samples; the capture thread alone appends.
using CaptureBuffer = PoisonableCell<SampleBlocks>;
// The stream's most recent error text.
using CaptureErrorCell = PoisonableCell<std::optional<std::string>>;

// One-pole high-pass at about 5 Hz per channel, removing the DC offset.
class DcBlocker {
  public:
    DcBlocker(unsigned channels, uint32_t sample_rate);

    // Filters an interleaved block onto the end of `out`; the state carries over.
    void process(std::span<const float> block, std::vector<float>& out);

  private:
    unsigned channels_;
    float r_;
    std::vector<float> previous_in_;
    std::vector<float> previous_out_;
};

// One open capture. Destroying it stops the stream and discards the samples.
struct Capture {
    std::string device_name;
    std::shared_ptr<CaptureBuffer> samples;
    std::shared_ptr<CaptureErrorCell> error;
    unsigned channels = 1;
    uint32_t sample_rate = 0;
    // Absent for the test input. Declared last so that it stops first.
    std::unique_ptr<platform::InputStream> stream;
};

struct CapturedAudio {
    SampleBlocks samples;  // interleaved
    uint32_t sample_rate = 0;
    unsigned channels = 1;
};

struct LiveAudio {
    std::vector<float> samples;  // mono
    uint32_t sample_rate = 0;
    uint64_t total_frames = 0;  // the caller's next start frame
};

// Opens the first input device whose name or sound-system name contains
// `device` (any case), else the default one, and starts recording.
Result<Capture> open_capture(platform::AudioHost& host, const std::optional<std::string>& device);

// A capture that plays the WAV file at `path`; with `fails`, it reports a
// lost device once the file is played.
Result<Capture> open_fake_audio(const std::string& path, bool fails);

// The readable names of the capture devices, in the sound system's order.
Result<std::vector<std::string>> list_input_devices(platform::AudioHost& host);

// Turns a device failure into a message with advice for the user.
Error explain_device_error(std::string_view context, Error error);

uint64_t captured_frames(const CaptureBuffer& buffer, unsigned channels);
std::optional<std::string> capture_error_text(const CaptureErrorCell& cell);

// The frames from `start_frame` up to `end_frame` (or the last one), mixed
// to mono; only those are read.
LiveAudio samples_since(const Capture& capture, uint64_t start_frame,
                        uint64_t end_frame = UINT64_MAX);

// Takes every sample so far, then stops the stream.
CapturedAudio finish_capture(Capture capture);

}  // namespace parlow
