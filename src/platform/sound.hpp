#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cue.hpp"
#include "platform/audio_host.hpp"

namespace parlow::platform {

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
