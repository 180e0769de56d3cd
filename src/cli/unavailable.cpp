#include "cli/commands.hpp"

// Commands whose subsystem is not in this build yet.
namespace parlow::cli {
namespace {

Result<void> unavailable(const char* command) {
    return fail(std::string(command) + " is not available in this build");
}

}  // namespace

Result<void> run_doctor(const Args&) {
    return unavailable("doctor");
}
Result<void> run_daemon_command(const Args&) {
    return unavailable("daemon");
}
Result<void> run_toggle(const Args&) {
    return unavailable("toggle");
}
Result<void> run_stream(const Args&) {
    return unavailable("stream");
}
Result<void> run_status(const Args&) {
    return unavailable("status");
}
Result<void> run_quit(const Args&) {
    return unavailable("quit");
}

}  // namespace parlow::cli
