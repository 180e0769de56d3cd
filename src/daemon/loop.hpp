#pragma once

#include <chrono>
#include <cstdint>

#include "audio/capture.hpp"
#include "core/channel.hpp"
#include "daemon/events.hpp"
#include "daemon/state.hpp"

// The daemon's main thread: the event loop and the periodic work of its
// quiet passes.
namespace parlow {

inline constexpr std::chrono::milliseconds kLoopWait{100};
// The level meter looks at this many of the latest frames.
inline constexpr uint64_t kLevelFrames = 2048;

// One event other than Quit.
void handle_daemon_event(DaemonState& state, DaemonEvent event);

// The root mean square of the latest frames' deviation from their mean,
// over every channel; 0 without samples.
float recent_level(const Capture& capture);

// The periodic steps of a quiet pass.
void watch_config(DaemonState& state);
void update_level(DaemonState& state);
void unload_when_idle(DaemonState& state);
void run_periodic_steps(DaemonState& state);

// When the periodic steps are next due, 100 ms after `now` at the soonest:
// every 100 ms while a recording, a streaming run or a clipboard restore
// needs them or config.toml is not watched (or was touched); else when the
// idle unload falls due, or never.
DaemonClock::time_point next_quiet_pass(const DaemonState& state, DaemonClock::time_point now);

// Waits for events until Quit or a spoken quit, running the periodic steps
// after each quiet wait that reaches next_quiet_pass.
void run_main_loop(DaemonState& state, Receiver<DaemonEvent>& events);

}  // namespace parlow
