/*
 * Supplies the built-in rule lists that a Config starts with, each call building a fresh vector
 * that its caller may change freely.
 */
#include "config/rules.hpp"

namespace parlow {

std::vector<std::string> default_fillers() {
    return {"um", "uh", "uhm", "erm", "hmm", "mhm"};
}

std::vector<SpokenRule> default_punctuation() {
    // Commas inside the first text separate spoken forms of one rule. The spaces in the second
    // text are part of what is written: ". " brings its own following space, while "(" brings
    // none.
    return {
        {"open parenthesis", "("},
        {"close parenthesis", ")"},
        {"exclamation mark, exclamation point", "! "},
        {"question mark", "? "},
        {"new paragraph", "\n\n"},
        {"new line", "\n"},
        {"full stop, period", ". "},
        {"open quote, close quote", "\""},
        {"semicolon", "; "},
        {"hyphen", "-"},
        {"comma", ", "},
        {"colon", ": "},
        {"dash", " - "},
    };
}

std::vector<SpokenRule> default_formatting_rules() {
    std::vector<SpokenRule> rules{{"at sign", "@"}};
    // Each word yields one rule, so "com" turns "dot com" into ".com".
    for (const char* word : {"com", "org", "net", "io", "dev", "ai", "co", "app", "uk", "de"}) {
        rules.push_back({std::string("dot ") + word, std::string(".") + word});
    }
    return rules;
}

std::vector<CommandRule> default_command_rules() {
    return {
        {"scratch that, cancel that, discard that, never mind, nevermind", "discard"},
        {"quit parlow, parlow quit, parlow stop", "quit"},
    };
}

std::vector<CommandRule> default_shape_rules() {
    return {
        {"as a list, as bullets", "bullets"},
        {"on one line, as one line", "one line"},
    };
}

}  // namespace parlow
