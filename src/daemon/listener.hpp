#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/channel.hpp"
#include "core/fd.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"

namespace parlow {

// Connections served at once; further ones wait in the backlog for a free slot.
inline constexpr ptrdiff_t kMaxConnections = 64;
inline constexpr std::chrono::milliseconds kReceiveTimeout{2000};
// The wait before accepting again after accept failed.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Body of the listener thread: accepts loopback connections for the life of
// the process, each served on a thread of its own.
void listener_thread(UniqueFd listening, std::string token, SharedStatus status,
                     Sender<DaemonEvent> events);

}  // namespace parlow
