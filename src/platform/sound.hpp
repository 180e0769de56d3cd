#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/audio_host.hpp"
#include "audio/capture.hpp"
#include "audio/cue.hpp"

namespace parlow::platform {

// The desktop's sound system (PulseAudio, which PipeWire desktops also serve).
AudioHost& system_audio_host();

// The sound of this process, chosen once at start: where captures come from
// and what plays the cues.
struct Sound {
    AudioHost* capture_host = &system_audio_host();
    // FAKE_AUDIO: a WAV file that stands in for every capture; with
    // FAKE_AUDIO_FAILS set as well, each such capture reports a lost device.
    std::optional<std::string> fake_audio;
    bool fake_audio_fails = false;
    std::shared_ptr<CuePlayer> cue_player = std::make_shared<SilentCuePlayer>();
};

// The desktop's sound server and its cue player, with the test switches read now.
Sound open_sound();

}  // namespace parlow::platform

namespace parlow {

// Opens the capture as open_capture on the sound's host does; the FAKE_AUDIO
// file of `sound` replaces the device.
Result<Capture> open_capture(const platform::Sound& sound,
                             const std::optional<std::string>& device);

// The readable names of the system's capture devices.
Result<std::vector<std::string>> list_input_devices();

}  // namespace parlow
