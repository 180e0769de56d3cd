#include "daemon/overlay.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "log.hpp"

namespace parlow {

float overlay_target(float level) {
    return std::pow(std::clamp(level * 3.2f, 0.0f, 1.0f), 0.7f);
}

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
        level_ = 0;
    }
    level_ = overlay_step(level_, level);
    surface_.paint({level_, seconds, streaming});
    shown_ = true;
}

void overlay_thread(platform::Desktop& desktop, SharedStatus status) {
    auto surface = desktop.create_overlay();
    if (!surface) {
        write_error_log("overlay: " + surface.error().format_line());
        return;
    }
    OverlayPanel panel(**surface);
    while (true) {
        (*surface)->pump();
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
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

}  // namespace parlow
