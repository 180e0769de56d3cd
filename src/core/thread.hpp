#pragma once

#include <functional>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace parlow {

// Starts a thread named `name` (the system keeps at most 15 bytes of it).
// An exception that escapes `body` is reported with report_panic and ends only
// that thread. The caller joins the thread or detaches it.
Result<std::jthread> spawn_thread(std::string name, std::function<void()> body);

// Runs `body` on the calling thread with the same containment, for entry points
// that already own their thread.
void run_contained(const std::function<void()>& body);

}  // namespace parlow
