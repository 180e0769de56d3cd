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

// Waits for events, 100 ms at a time, until Quit or a spoken quit.
void run_main_loop(DaemonState& state, Receiver<DaemonEvent>& events);

}  // namespace parlow
