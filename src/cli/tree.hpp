#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command tree of parlow-voice as data: the parser builds usage lines,
// help screens and errors from it, the dispatcher routes on its paths.
namespace parlow::cli {

enum class ArgForm {
    Positional,  // given by place
    Option,      // --id VALUE or --id=VALUE
    Flag,        // --id, no value
    List,        // every remaining positional word
};

enum class ValueType { Path, Text, Int32, UInt64, Float32, Flag };

struct Arg {
    std::string_view id;
    ArgForm form;
    ValueType type;
    bool required = false;
    // Given as text and converted like a value from the command line.
    std::optional<std::string_view> default_value;
    // Empty: the argument is listed bare.
    std::string_view help;
};

struct Command {
    std::string_view name;
    std::string_view about;
    std::vector<Arg> args;
    // Not empty: one of these must follow the command.
    std::vector<Command> subcommands;
    // Only the root answers --version.
    std::optional<std::string_view> version;

    const Command* find(std::string_view sub) const;
};

// The whole tree, rooted at parlow-voice.
Command cli_command();

// The name shown in usage: the identifier in upper case.
std::string value_name(const Arg& arg);

}  // namespace parlow::cli
