/*
 * Prepares a daemon run. Panic logging goes in first, so that a panic in the later steps is
 * recorded too.
 */
#include "daemon/entry.hpp"

#include <string>

#include "config/log.hpp"
#include "config/paths.hpp"
#include "core/panic.hpp"
#include "model/lock.hpp"

namespace parlow {
namespace {

constexpr const char* kBuildProfile =
#ifdef NDEBUG
    "release";
#else
    "debug";
#endif

}  // namespace

void install_panic_log_hook() {
    PanicHook previous = take_panic_hook();
    // The old hook is captured by value because the lambda outlives this call; a second install
    // would wrap the first and log each panic twice.
    set_panic_hook([previous](std::string_view thread, std::string_view description) {
        write_error_log("panic: " + std::string(description) + " (thread '" + std::string(thread) +
                        "')");
        previous(thread, description);
    });
}

Result<fs::path> prepare_daemon_run() {
    install_panic_log_hook();
    log_line(std::string("daemon: starting ") + PARLOW_VERSION + " (" + kBuildProfile + ")");
    if (prefixed_env("FAKE_MODEL")) {
        return fs::path();
    }
    return batch_model_dir();
}

}  // namespace parlow
