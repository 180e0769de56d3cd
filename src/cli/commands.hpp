/*
 * Declares the functions that the routing table in dispatch.cpp points to. All of them share the
 * `Handler` signature, so a new command needs a declaration here, a definition, and a row in that
 * table. A returned failure is printed by the dispatcher and ends the process with status 1.
 */
#pragma once

#include "cli/args.hpp"

// The handlers of the command tree, one per command path.
namespace parlow::cli {

Result<void> run_doctor(const Args& args);
Result<void> run_transcribe(const Args& args);
Result<void> run_daemon_command(const Args& args);
Result<void> run_toggle(const Args& args);
Result<void> run_stream(const Args& args);
Result<void> run_status(const Args& args);
Result<void> run_quit(const Args& args);
Result<void> run_log(const Args& args);
Result<void> run_text(const Args& args);
Result<void> run_history(const Args& args);
Result<void> run_ollama_version(const Args& args);
Result<void> run_ollama_models(const Args& args);
Result<void> run_ollama_run(const Args& args);
Result<void> run_ollama_doctor(const Args& args);
Result<void> run_model_status(const Args& args);
Result<void> run_model_verify(const Args& args);
Result<void> run_model_download(const Args& args);
Result<void> run_record(const Args& args);

}  // namespace parlow::cli
