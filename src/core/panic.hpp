#pragma once

#include <functional>
#include <string_view>

namespace parlow {

// Receives the name of the thread that failed and a description of the failure.
using PanicHook = std::function<void(std::string_view thread, std::string_view description)>;

// Removes the installed hook and gives it to the caller, who may chain it.
// With nothing installed, the default hook (a line on standard error) is given.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Reports a failure that ended the calling thread through the installed hook.
void report_panic(std::string_view description);

// The name given to the calling thread, or "main" / "unnamed".
std::string_view current_thread_name();

}  // namespace parlow
