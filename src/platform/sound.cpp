#include "platform/sound.hpp"

#include "paths.hpp"
#include "platform/pulse/cue_player.hpp"

namespace parlow::platform {

Sound open_sound() {
    Sound sound;
    sound.fake_audio = prefixed_env("FAKE_AUDIO");
    sound.fake_audio_fails = prefixed_env("FAKE_AUDIO_FAILS").has_value();
    sound.cue_player = make_pulse_cue_player();
    return sound;
}

}  // namespace parlow::platform
