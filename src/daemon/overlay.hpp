#pragma once

#include <chrono>
#include <memory>

#include "daemon/status.hpp"
#include "daemon/stops.hpp"
#include "platform/desktop.hpp"

namespace parlow {

// The meter's aim for a level: a gain of 3.2, clamped to 0..1, raised to 0.7.
float overlay_target(float level);

// One pass of the meter towards its aim: quick up, slow down.
float overlay_step(float shown, float level);

// The panel's visible state across passes.
class OverlayPanel {
  public:
    explicit OverlayPanel(platform::OverlaySurface& surface) : surface_(surface) {}

    // Shows, updates or hides the panel for the status of this pass.
    void pass(Phase phase, float seconds, float level, bool streaming);

  private:
    platform::OverlaySurface& surface_;
    bool shown_ = false;
    float level_ = 0;
};

inline constexpr std::chrono::milliseconds kOverlayPass{16};

// Body of the overlay thread: a pass every 16 ms while recording, and one at
// each change of phase otherwise, until `stops` stops it or the display is
// gone; without a surface it reports why and ends.
void overlay_thread(platform::Desktop& desktop, SharedStatus status, StopHandles& stops);

}  // namespace parlow
