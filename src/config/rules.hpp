#pragma once

#include <string>
#include <vector>

namespace parlow {

// A phrase said word for word is put down as fixed text.
struct Snippet {
    std::string trigger;
    std::string text;
    bool operator==(const Snippet&) const = default;
};

// A word or phrase the recogniser gets wrong, and its correction.
struct Replacement {
    std::string from;
    std::string to;
    bool operator==(const Replacement&) const = default;
};

// Spoken words (comma-separated forms) that become written text.
struct SpokenRule {
    std::string say;
    std::string becomes;
    bool operator==(const SpokenRule&) const = default;
};

// Spoken words (comma-separated forms) that name an action.
struct CommandRule {
    std::string say;
    std::string action;
    bool operator==(const CommandRule&) const = default;
};

std::vector<std::string> default_fillers();
std::vector<SpokenRule> default_punctuation();
std::vector<SpokenRule> default_formatting_rules();
std::vector<CommandRule> default_command_rules();
std::vector<CommandRule> default_shape_rules();

}  // namespace parlow
