/*
 * Draws a level meter while a recording runs. overlay_thread copies the status, hands it to
 * OverlayPanel::pass, then sleeps until the next pass or a wake; pass smooths the level through
 * overlay_step before painting.
 */
#include "daemon/overlay.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "config/log.hpp"

namespace parlow {

float overlay_target(float level) {
    // A level that is not a number would stick in the meter for good.
    if (std::isnan(level)) {
        return 0;
    }
    // A level of 0.1 becomes 0.32 and then about 0.45; from 0.3125 up the meter is full.
    return std::pow(std::clamp(level * 3.2f, 0.0f, 1.0f), 0.7f);
}

// Aiming at 1 from 0, it shows 0.45 and then about 0.70; aiming at 0 from 1, 0.9 and then 0.81.
float overlay_step(float shown, float level) {
    float target = overlay_target(level);
    float k = target > shown ? 0.45f : 0.1f;
    return shown + (target - shown) * k;
}

void OverlayPanel::pass(Phase phase, float seconds, float level, bool streaming) {
    if (phase != Phase::Recording) {
        if (shown_) {
            surface_.hide();
            shown_ = false;
        }
        return;
    }
    if (!shown_) {
        surface_.show();
        // Each recording starts from an empty meter, not the last one's level.
        level_ = 0;
    }
    level_ = overlay_step(level_, level);
    surface_.paint({level_, seconds, streaming});
    shown_ = true;
}

void overlay_thread(platform::Desktop& desktop, SharedStatus status, StopHandles& stops) {
    auto surface = desktop.create_overlay();
    if (!surface) {
        write_error_log("overlay: " + surface.error().format_line());
        return;
    }
    auto stop = stops.add([&surface] { (*surface)->stop(); });
    // A hidden panel sleeps until the phase changes.
    auto watch = status->watch_phase([&surface] { (*surface)->wake(); });
    OverlayPanel panel(**surface);
    auto next = std::chrono::steady_clock::now();
    while (true) {
        struct Seen {
            Phase phase;
            float seconds;
            float level;
            bool streaming;
        };
        Seen now = status->update([](const DaemonStatus& s) {
            return Seen{s.phase, s.seconds, s.level, s.streaming};
        });
        panel.pass(now.phase, now.seconds, now.level, now.streaming);
        if (now.phase == Phase::Recording) {
            // A pass that ran late starts the schedule afresh instead of catching up.
            next = std::max(next + kOverlayPass, std::chrono::steady_clock::now());
        } else {
            next = std::chrono::steady_clock::time_point::max();
        }
        if (!(*surface)->wait_until(next)) {
            return;
        }
        // A wake can come while next is still max, and adding kOverlayPass to that would overflow.
        next = std::min(next, std::chrono::steady_clock::now());
    }
}

}  // namespace parlow
