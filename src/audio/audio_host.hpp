#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

// The sound system as the capture code sees it: input devices, their
// configuration, and streams whose callbacks run on the sound system's own thread.
namespace parlow::platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...: the names that messages show.
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// One delivered block of interleaved samples, in the stream's format.
using InputBlock =
    std::variant<std::span<const float>, std::span<const int16_t>, std::span<const uint16_t>>;

// Why a running stream stopped delivering.
struct StreamError {
    enum class Kind { DeviceNotAvailable, BackendSpecific };
    Kind kind = Kind::BackendSpecific;
    std::string description;

    // The text the capture keeps and reports.
    std::string text() const;
};

// Both run on the sound system's thread and must not throw.
using InputCallback = std::function<void(const InputBlock&)>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

// A built stream; destroying it stops it, and no callback runs afterwards.
class InputStream {
  public:
    virtual ~InputStream() = default;
    virtual Result<void> play() = 0;
};

class InputDevice {
  public:
    virtual ~InputDevice() = default;
    // The friendly name, or a failure when the device has none.
    virtual Result<std::string> name() const = 0;
    // The sound system's own name for the device, which stays when the
    // friendly one is translated or changed.
    virtual std::string system_name() const = 0;
    virtual Result<InputConfig> default_input_config() const = 0;
    // Only the formats that InputBlock carries can be built.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(
        const InputConfig& config, InputCallback on_data, StreamErrorCallback on_error) = 0;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    // The capture devices in the sound system's order.
    virtual Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() = 0;
    // The default capture device; nothing when there is none.
    virtual Result<std::unique_ptr<InputDevice>> default_input_device() = 0;
};

}  // namespace parlow::platform
