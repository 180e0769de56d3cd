#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/args.hpp"

namespace parlow::cli {

// The handler of a command path as the tree names it ("model status"), if any.
std::optional<Handler> find_handler(std::string_view path);

// Parses the words after the program name, runs the chosen command and gives
// the process status: 0 success, 1 a failed command, 2 a rejected command line.
int run_command_line(std::span<const std::string> words);

}  // namespace parlow::cli
