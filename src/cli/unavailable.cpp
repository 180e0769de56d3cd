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
Result<void> run_transcribe(const Args&) {
    return unavailable("transcribe");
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
Result<void> run_ollama_version(const Args&) {
    return unavailable("ollama version");
}
Result<void> run_ollama_models(const Args&) {
    return unavailable("ollama models");
}
Result<void> run_ollama_run(const Args&) {
    return unavailable("ollama run");
}
Result<void> run_ollama_doctor(const Args&) {
    return unavailable("ollama doctor");
}
Result<void> run_model_status(const Args&) {
    return unavailable("model status");
}
Result<void> run_model_verify(const Args&) {
    return unavailable("model verify");
}
Result<void> run_model_download(const Args&) {
    return unavailable("model download");
}
Result<void> run_record(const Args&) {
    return unavailable("record");
}

}  // namespace parlow::cli
