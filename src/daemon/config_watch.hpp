#pragma once

#include "core/channel.hpp"
#include "core/file_watch.hpp"
#include "daemon/events.hpp"
#include "daemon/stops.hpp"

namespace parlow {

// Body of the config-watch thread: sends ConfigChanged each time `watch`
// tells of a change, until `stops` stops it or the main loop is gone.
void config_watch_thread(FileWatch watch, Sender<DaemonEvent> events, StopHandles& stops);

}  // namespace parlow
