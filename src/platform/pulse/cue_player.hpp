#pragma once

#include <memory>

#include "audio/cue.hpp"

namespace parlow::platform {

// Plays cues on the desktop's sound server, on a stream of their own. A new
// cue cuts off the one still sounding; the connection is kept between cues.
std::shared_ptr<CuePlayer> make_pulse_cue_player();

}  // namespace parlow::platform
