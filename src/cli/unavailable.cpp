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

}  // namespace parlow::cli
