#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/channel.hpp"
#include "core/fd.hpp"
#include "daemon/events.hpp"
#include "daemon/status.hpp"

namespace parlow {

// Connections open at once; past it the oldest is closed to make room, so a
// flood of idle ones never keeps a request out.
inline constexpr size_t kMaxConnections = 4096;
// The wait before accepting again when accept failed with nothing to free.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Body of the listener thread: serves loopback connections for the life of
// the process, all of them from one event loop. A connection from a socket of
// another user is closed before anything is read from it; every connection
// must have brought its request and taken its reply within the request deadline.
void listener_thread(UniqueFd listening, std::string token, SharedStatus status,
                     Sender<DaemonEvent> events);

}  // namespace parlow
