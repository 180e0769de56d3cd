/*
 * Opens an input device, or a WAV clip standing in for one, as a Capture whose samples can be read
 * while recording goes on. Delivered blocks are converted to float, passed through a per-channel
 * filter and appended, still interleaved, to SampleBlocks inside the shared CaptureBuffer. Readers
 * take mono out of it by frame range or through a cursor. Stream failures travel separately,
 * through a shared error cell. When recording ends, the samples are taken out before the stream is
 * destroyed.
 */
#include "audio/capture.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <variant>

#include "audio/audio.hpp"
#include "audio/wav.hpp"
#include "core/unicode.hpp"

namespace parlow {
namespace {

using platform::InputBlock;
using platform::SampleFormat;

// Runs on the capture thread for every delivered block.
class DataCallback {
  public:
    DataCallback(std::shared_ptr<CaptureBuffer> buffer, unsigned channels, uint32_t rate)
        : buffer_(std::move(buffer)), blocker_(channels, rate) {}

    // The block is converted, filtered and appended within one write to the shared buffer.
    // filtered_ has to be cleared first because process() appends to it, and old samples would
    // otherwise be stored twice.
    void operator()(const InputBlock& block) {
        buffer_->write([&](SampleBlocks& samples) {
            filtered_.clear();
            blocker_.process(std::visit([&](auto data) { return to_float(data); }, block),
                             filtered_);
            samples.append(filtered_);
        });
    }

  private:
    // Float input needs no conversion, so the span still points into the delivered block and is
    // valid just for this callback.
    std::span<const float> to_float(std::span<const float> data) { return data; }

    // Maps -32768 to -1.0, 0 to 0.0 and 32767 to just under 1.0. The span returned views scratch_,
    // so the next conversion overwrites it.
    std::span<const float> to_float(std::span<const int16_t> data) {
        scratch_.clear();
        for (int16_t x : data) {
            scratch_.push_back(static_cast<float>(x) / 32768.0f);
        }
        return scratch_;
    }

    // Unsigned samples are centred on 32768, which becomes 0.0; 0 becomes -1.0 and 65535 just
    // under 1.0.
    std::span<const float> to_float(std::span<const uint16_t> data) {
        scratch_.clear();
        for (uint16_t x : data) {
            scratch_.push_back((static_cast<float>(x) - 32768.0f) / 32768.0f);
        }
        return scratch_;
    }

    std::shared_ptr<CaptureBuffer> buffer_;
    // Holds the filter's last input and output per channel, so one DataCallback must see the whole
    // stream or the filter would restart between blocks.
    DcBlocker blocker_;
    // Cleared but not freed between blocks, like filtered_, so their storage is reused on the
    // capture thread.
    std::vector<float> scratch_;
    std::vector<float> filtered_;
};

// A later error replaces an earlier one in the cell. The line for stderr is built whole and handed
// over in a single write.
void keep_stream_error(CaptureErrorCell& cell, const platform::StreamError& error) {
    std::string text = error.text();
    cell.write([&](std::optional<std::string>& slot) { slot = text; });
    std::string line = "audio: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Picks the first device, in the sound system's order, whose friendly or system name contains the
// request, ignoring case. If none matches, the failure lists the friendly names that were seen.
Result<std::unique_ptr<platform::InputDevice>> find_device(platform::AudioHost& host,
                                                           const std::string& request) {
    auto devices = host.input_devices();
    if (!devices) {
        return fail(std::move(devices).error().context("enumerate input devices"));
    }
    std::string wanted = lowercase(request);
    std::vector<std::string> names;
    auto matches = [&](const std::string& text) {
        return lowercase(text).find(wanted) != std::string::npos;
    };
    for (auto& device : *devices) {
        auto name = device->name();
        // A device without a friendly name is passed over before its system name is compared, and
        // is not listed as available either.
        if (!name) {
            continue;
        }
        if (matches(*name) || matches(device->system_name())) {
            // The move must be explicit: device refers to an element of the vector, and a
            // unique_ptr cannot be copied.
            return std::move(device);
        }
        names.push_back(*name);
    }
    std::string available = names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "));
    return fail("no input device matching " + request + "; available: " + available);
}

Result<std::unique_ptr<platform::InputDevice>> default_device(platform::AudioHost& host) {
    auto device = host.default_input_device();
    if (!device) {
        // Keep the sound system's reason under the message users know.
        return fail(std::move(device).error().context("no default input device"));
    }
    // The lookup can succeed and still hold a null pointer, which means there is no default
    // device. Turning that into a failure lets callers dereference the result.
    if (!*device) {
        return fail("no default input device");
    }
    return std::move(*device);
}

// About 0.7 s of 48 kHz stereo.
constexpr size_t kBlockSamples = size_t{1} << 16;

}  // namespace

// Adopts the vector as the first block without copying. An empty vector adds no block.
SampleBlocks::SampleBlocks(std::vector<float> samples) : size_(samples.size()) {
    if (!samples.empty()) {
        blocks_.push_back(std::move(samples));
    }
}

// Fills the last block up to its capacity and then starts a new one, so a block never reallocates
// and stored samples stay where they are. With blocks of 65,536, appending 100,000 samples to an
// empty store gives blocks of 65,536 and 34,464.
void SampleBlocks::append(std::span<const float> samples) {
    while (!samples.empty()) {
        if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
            blocks_.emplace_back().reserve(kBlockSamples);
        }
        std::vector<float>& last = blocks_.back();
        size_t take = std::min(samples.size(), last.capacity() - last.size());
        last.insert(last.end(), samples.begin(), samples.begin() + static_cast<ptrdiff_t>(take));
        samples = samples.subspan(take);
        size_ += take;
    }
}

// Finds the block holding sample `from` and the offset inside it. With blocks of 65,536 and 34,464
// samples, 70,000 gives block 1, offset 4,464. `from` must not exceed size_; when equal, the index
// is one past the last block and must not be read.
std::pair<size_t, size_t> SampleBlocks::locate(size_t from) const {
    // Back from the end: reads are of recent samples.
    size_t index = blocks_.size();
    size_t start = size_;
    while (start > from) {
        --index;
        start -= blocks_[index].size();
    }
    return {index, from - start};
}

std::vector<float> SampleBlocks::copy_from(size_t from) const {
    std::vector<float> out;
    if (from >= size_) {
        return out;
    }
    out.reserve(size_ - from);
    auto [index, skip] = locate(from);
    for (; index < blocks_.size(); ++index) {
        const std::vector<float>& block = blocks_[index];
        out.insert(out.end(), block.begin() + static_cast<ptrdiff_t>(skip), block.end());
        // The offset applies to the first block alone; later ones are copied from their start.
        skip = 0;
    }
    return out;
}

std::vector<float> downmix_to_mono(const SampleBlocks& samples, unsigned channels,
                                   size_t from_frame, size_t to_frame) {
    // Zero channels count as one, which keeps the divisions below defined.
    const size_t per_frame = std::max(channels, 1u);
    // Rounds down to whole frames, so the half-delivered frame at the end of a stereo store of 7
    // samples is left out and 3 frames remain.
    size_t end = std::min(to_frame, samples.size() / per_frame);
    std::vector<float> mono;
    if (from_frame >= end) {
        return mono;
    }
    mono.reserve(end - from_frame);
    // Counted in samples, not frames. It ends the loop below before the index can pass the last
    // block.
    size_t left = (end - from_frame) * per_frame;
    auto [index, skip] = samples.locate(from_frame * per_frame);
    const float count = static_cast<float>(per_frame);
    // A frame may straddle two blocks.
    float sum = 0.0f;
    // Lives outside the block loop, as sum does, so a frame begun in one block is completed in the
    // next.
    size_t channel = 0;
    for (; left > 0; ++index, skip = 0) {
        const std::vector<float>& block = samples.blocks_[index];
        size_t take = std::min(block.size() - skip, left);
        std::span<const float> piece(block.data() + skip, take);
        left -= take;
        if (per_frame == 1) {
            mono.insert(mono.end(), piece.begin(), piece.end());
            continue;
        }
        for (float x : piece) {
            sum += x;
            if (++channel == per_frame) {
                mono.push_back(sum / count);
                sum = 0.0f;
                channel = 0;
            }
        }
    }
    return mono;
}

// Fills `out` with the next mono frames and moves the cursor past them. The caller must not ask
// for more frames than remain, since the search for the next block has no end check of its own.
void MonoCursor::read(std::span<float> out) {
    const auto& blocks = samples_.blocks_;
    const float count = static_cast<float>(channels_);
    for (size_t done = 0; done < out.size();) {
        while (offset_ == blocks[block_].size()) {
            ++block_;
            offset_ = 0;
        }
        const std::vector<float>& block = blocks[block_];
        // Whole frames left in this block, limited by the room in `out`. With 5 stereo samples
        // left this is 2; the next round finds 1 sample, gets 0, and gathers that frame sample by
        // sample across the boundary.
        size_t whole = std::min((block.size() - offset_) / channels_, out.size() - done);
        const float* from = block.data() + offset_;
        float* to = out.data() + done;
        if (whole == 0) {
            // A frame that straddles two blocks.
            float sum = 0.0f;
            for (unsigned c = 0; c < channels_; ++c) {
                while (offset_ == blocks[block_].size()) {
                    ++block_;
                    offset_ = 0;
                }
                sum += blocks[block_][offset_++];
            }
            *to = sum / count;
            ++done;
            continue;
        }
        if (channels_ == 1) {
            std::copy_n(from, whole, to);
        } else if (channels_ == 2) {
            // The microphone's usual layout, with the count known to the compiler.
            for (size_t f = 0; f < whole; ++f) {
                // Starting from 0.0f repeats the additions of the general loop below, so both give
                // the same result even for two samples of -0.0.
                to[f] = (0.0f + from[2 * f] + from[2 * f + 1]) / 2.0f;
            }
        } else {
            for (size_t f = 0; f < whole; ++f) {
                float sum = 0.0f;
                for (unsigned c = 0; c < channels_; ++c) {
                    sum += from[f * channels_ + c];
                }
                to[f] = sum / count;
            }
        }
        offset_ += whole * channels_;
        done += whole;
    }
    // Adds this piece to a running sum of squares of the mono samples, kept in double across
    // calls.
    double squares = squares_;
    for (float x : out) {
        squares += static_cast<double>(x) * x;
    }
    squares_ = squares;
    read_ += out.size();
}

// Reads the remaining frames and throws them away, so that the sum of squares covers the whole
// clip. With 10,000 frames left it reads 4,096, 4,096 and 1,808.
void MonoCursor::skip_rest() {
    std::array<float, 4096> scratch;
    while (read_ < frames()) {
        size_t take = std::min(scratch.size(), frames() - read_);
        read(std::span(scratch.data(), take));
    }
}

// The feedback factor r_ approaches 1 as the rate rises: about 0.99804 at 16 kHz and 0.99935 at 48
// kHz. The history vectors are sized from the member channels_, so it has to be declared before
// them.
DcBlocker::DcBlocker(unsigned channels, uint32_t sample_rate)
    : channels_(std::max(channels, 1u)),
      r_(1.0f - 31.415928f / static_cast<float>(std::max(sample_rate, 1u))),
      previous_in_(channels_, 0.0f),
      previous_out_(channels_, 0.0f) {}

// Each output is the change in input plus r_ times the previous output, so a constant offset
// fades: a steady 0.5 gives 0.5, 0.5r, 0.5r² and so on. Every block must start at channel 0,
// because the channel is taken from the position within the block.
void DcBlocker::process(std::span<const float> block, std::vector<float>& out) {
    for (size_t i = 0; i < block.size(); ++i) {
        size_t c = i % channels_;
        float x = block[i];
        float y = r_ * previous_out_[c] + (x - previous_in_[c]);
        previous_in_[c] = x;
        previous_out_[c] = y;
        out.push_back(y);
    }
}

// Complete at once, with no stream behind it.
Result<Capture> open_fake_audio(const std::string& path, bool fails) {
    auto clip = read_wav(path);
    if (!clip) {
        return fail(std::move(clip).error().context("fake audio " + path));
    }
    if (clip->samples.empty()) {
        return fail("fake audio " + path + " is empty");
    }
    uint32_t rate = clip->format.sample_rate;
    // Measured before the samples are moved away below. They are counted as one channel, so 24,000
    // at 16 kHz show as 1.50s.
    float seconds =
        static_cast<float>(clip->samples.size()) / static_cast<float>(std::max(rate, 1u));
    Capture capture;
    capture.device_name = fmt::format("fake audio ({:.2f}s)", seconds);
    capture.channels = 1;
    capture.sample_rate = rate;
    capture.samples = std::make_shared<CaptureBuffer>(SampleBlocks(std::move(clip->samples)));
    // An empty value means no error. With `fails` set, the capture has its full samples and a
    // reported loss from the start.
    std::optional<std::string> loss;
    if (fails) {
        loss = "simulated device loss";
    }
    capture.error = std::make_shared<CaptureErrorCell>(std::move(loss));
    return capture;
}

namespace {

Result<Capture> open_device(platform::InputDevice& input) {
    Capture capture;
    capture.device_name = input.name().value_or("input");
    auto config = input.default_input_config();
    if (!config) {
        return fail(explain_device_error("open the microphone", std::move(config).error()));
    }
    capture.channels = config->channels;
    capture.sample_rate = config->sample_rate;

    // Both are shared with the callbacks, which may run before this function returns and must keep
    // a valid target while the Capture is moved around.
    capture.samples = std::make_shared<CaptureBuffer>();
    capture.error = std::make_shared<CaptureErrorCell>();

    std::string open_context = "open " + capture.device_name;
    SampleFormat format = config->format;
    // These three are the formats an InputBlock can carry; others are refused before a stream is
    // built.
    if (format != SampleFormat::F32 && format != SampleFormat::I16 && format != SampleFormat::U16) {
        return fail(explain_device_error(open_context,
                                         Error("unsupported sample format " +
                                               std::string(platform::sample_format_name(format)))));
    }

    // Held by shared_ptr because std::function copies what it holds. Copies then share one filter
    // state and one set of buffers.
    auto on_data =
        std::make_shared<DataCallback>(capture.samples, config->channels, config->sample_rate);
    auto on_error = [cell = capture.error](const platform::StreamError& error) {
        keep_stream_error(*cell, error);
    };
    auto stream = input.build_input_stream(
        *config, [on_data](const InputBlock& block) { (*on_data)(block); }, on_error);
    if (!stream) {
        return fail(explain_device_error(open_context, std::move(stream).error()));
    }
    // Stored before play(), so a failure to start destroys the stream along with the Capture.
    capture.stream = std::move(*stream);
    if (auto played = capture.stream->play(); !played) {
        return fail(explain_device_error("start capture", std::move(played).error()));
    }
    return capture;
}

}  // namespace

// A device asked for by name gets one attempt. The default gets a second one, but just when the
// default has changed in the meantime.
Result<Capture> open_capture(platform::AudioHost& host, const std::optional<std::string>& device) {
    auto chosen = device ? find_device(host, *device) : default_device(host);
    if (!chosen) {
        return fail(std::move(chosen).error());
    }
    auto capture = open_device(**chosen);
    if (!capture && !device) {
        // The default input can go in the moment between asking for it and
        // opening it; the server's next choice is taken then.
        auto again = default_device(host);
        // System names are compared because friendly ones can change. If the lookup fails or finds
        // the same device, the first failure is returned.
        if (again && (*again)->system_name() != (*chosen)->system_name()) {
            return open_device(**again);
        }
    }
    return capture;
}

Result<std::vector<std::string>> list_input_devices(platform::AudioHost& host) {
    auto devices = host.input_devices();
    if (!devices) {
        return fail(std::move(devices).error().context("enumerate input devices"));
    }
    std::vector<std::string> names;
    for (const auto& device : *devices) {
        // Devices without a friendly name are left out without failing the list.
        if (auto name = device->name()) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

// Replaces a known device failure with advice for the user, and otherwise puts the context before
// the outermost message.
Error explain_device_error(std::string_view context, Error error) {
    struct Advice {
        std::vector<std::string_view> hints;
        std::string message;
    };
    std::string where(context);
    // The first hints name this system's words; the codes are the other desktop's.
    const Advice table[] = {
        {{"access is denied", "access denied", "permission denied", "0x80070005", "e_accessdenied"},
         "microphone access is off: Settings > Privacy & security > Microphone," +
             std::string(18, ' ') +
             "then allow this app in the PulseAudio/PipeWire sound settings (" + where + ")"},
        {{"device or resource busy", "0x8007001f", "device in use"},
         "the microphone is being used by another program (" + where + ")"},
        {{"no such file or directory", "no such entity", "0x80070490", "no default input device",
          "element not found"},
         "no microphone is connected (" + where + ")"},
    };
    // The search runs on lower-cased text, so hints in the table must be lower case to match.
    std::string text = lowercase(error.format_line());
    // The first row with a matching hint wins, so row order decides when a text fits several.
    for (const auto& advice : table) {
        for (auto hint : advice.hints) {
            if (text.find(hint) != std::string::npos) {
                return Error(advice.message);
            }
        }
    }
    return Error(where + ": " + error.outermost());
}

// Counts whole frames; a read that yields nothing counts as 0.
uint64_t captured_frames(const CaptureBuffer& buffer, unsigned channels) {
    unsigned per_frame = std::max(channels, 1u);
    return buffer.read([&](const SampleBlocks& samples) { return samples.size() / per_frame; })
        .value_or(0);
}

// The read adds a layer around the stored optional, and value_or removes it, so a read that yields
// nothing looks the same as no error.
std::optional<std::string> capture_error_text(const CaptureErrorCell& cell) {
    return cell.read([](const std::optional<std::string>& text) { return text; })
        .value_or(std::nullopt);
}

// Returns the mono frames from start_frame up to end_frame or the last whole frame, whichever
// comes first. With 96,000 stereo samples, start 40,000 and end 60,000, the limit is 48,000 and
// 8,000 frames come back.
LiveAudio samples_since(const Capture& capture, uint64_t start_frame, uint64_t end_frame) {
    LiveAudio live;
    live.sample_rate = capture.sample_rate;
    unsigned per_frame = std::max(capture.channels, 1u);
    capture.samples->read([&](const SampleBlocks& samples) {
        uint64_t total = std::min<uint64_t>(samples.size() / per_frame, end_frame);
        live.samples = downmix_to_mono(samples, capture.channels, static_cast<size_t>(start_frame),
                                       static_cast<size_t>(total));
        // Counted from the start of the capture, not from start_frame, so it can serve as the next
        // call's start. It is set even when no samples are returned.
        live.total_frames = total;
        return true;
    });
    return live;
}

CapturedAudio finish_capture(Capture capture) {
    CapturedAudio audio;
    audio.sample_rate = capture.sample_rate;
    audio.channels = capture.channels;
    // Moved out, not copied: what arrives before the stream stops is discarded.
    capture.samples->write(
        [&](SampleBlocks& samples) { audio.samples = std::exchange(samples, {}); });
    // Blocks arriving before this point go into the empty store left by the exchange; once the
    // stream is destroyed, no callback runs.
    capture.stream.reset();
    return audio;
}

}  // namespace parlow
