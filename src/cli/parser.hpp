#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/tree.hpp"

namespace parlow::cli {

// A command line that names a command, with its values converted and checked.
struct Parsed {
    std::vector<std::string> path;  // command names below the root, e.g. {"model", "status"}
    Args args;
};

// A command line that ends the program before any handler runs: help and
// version (status 0, standard output) or a rejection (status 2, standard error).
struct ParseExit {
    std::string text;
    int status = 2;

    bool to_stdout() const { return status == 0; }
};

// Parses the words after the program name against the tree.
std::expected<Parsed, ParseExit> parse_command_line(const Command& root,
                                                    std::span<const std::string> words);

// Converts one value from the command line; the failure says what was expected.
std::expected<Value, std::string> parse_value(ValueType type, std::string_view text);

// The help screen of `command`, invoked as `invocation` ("parlow-voice model status").
std::string help_text(const Command& command, std::string_view invocation);

// A rejection in the parser's layout, with the usage of `command`.
ParseExit usage_error(const Command& command, std::string_view invocation,
                      std::string_view message);

}  // namespace parlow::cli
