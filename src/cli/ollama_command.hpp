#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"

namespace parlow::cli {

enum class OllamaSubcommand { Version, Models, Run, Doctor };

// The parsed `ollama` subcommand.
struct OllamaRequest {
    OllamaSubcommand subcommand = OllamaSubcommand::Version;
    std::optional<std::string> model;  // run, doctor
    std::vector<std::string> prompt;   // run
    bool json = false;                 // doctor
};

// Runs one subcommand against the server that `config` names and gives what
// it prints on success. Nothing is sent unless the base URL is loopback.
Result<std::string> ollama_command(const Config& config, const OllamaRequest& request);

}  // namespace parlow::cli
