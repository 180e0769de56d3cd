#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"

namespace parlow::test {

// What the test sees of the last stream a FakeHost built: its callbacks, which
// the test calls as the sound system's thread would, and whether it still runs.
struct FakeStream {
    platform::InputConfig config;
    platform::InputCallback on_data;
    platform::StreamErrorCallback on_error;
    bool playing = false;
    bool destroyed = false;
};

struct FakeDeviceSpec {
    std::optional<std::string> name;  // nothing: the name cannot be read
    std::string system_name;
    platform::InputConfig config{2, 48000, platform::SampleFormat::F32};
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
};

class FakeHost final : public platform::AudioHost {
  public:
    std::vector<FakeDeviceSpec> devices;
    std::optional<size_t> default_index;
    std::optional<std::string> enumerate_error;
    std::optional<std::string> default_error;
    std::shared_ptr<FakeStream> last_stream;

    Result<std::vector<std::unique_ptr<platform::InputDevice>>> input_devices() override;
    Result<std::unique_ptr<platform::InputDevice>> default_input_device() override;
};

}  // namespace parlow::test
