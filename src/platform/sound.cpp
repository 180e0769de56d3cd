/*
 * Reads the test switches and picks the cue player into one Sound, from which each capture is then
 * opened, either on the fake file or on the host.
 */
#include "platform/sound.hpp"

#include "config/paths.hpp"
#include "platform/pulse/cue_player.hpp"

namespace parlow::platform {

Sound open_sound() {
    Sound sound;
    sound.fake_audio = prefixed_env("FAKE_AUDIO");
    // Only whether it is set counts here; without FAKE_AUDIO it changes nothing.
    sound.fake_audio_fails = prefixed_env("FAKE_AUDIO_FAILS").has_value();
    sound.cue_player = make_pulse_cue_player();
    return sound;
}

}  // namespace parlow::platform

namespace parlow {

Result<Capture> open_capture(const platform::Sound& sound,
                             const std::optional<std::string>& device) {
    if (sound.fake_audio) {
        return open_fake_audio(*sound.fake_audio, sound.fake_audio_fails);
    }
    return open_capture(*sound.capture_host, device);
}

Result<std::vector<std::string>> list_input_devices() {
    return list_input_devices(platform::system_audio_host());
}

}  // namespace parlow
