/*
 * Joins the words of the command line into one phrase, runs the configured rules on it and prints
 * the resulting text, or the name of the command the rules found.
 */
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "config/config.hpp"
#include "transcript/text.hpp"

namespace parlow::cli {

Result<void> run_text(const Args& args) {
    Config config = PV_TRY(load_config());
    std::string phrase;
    for (const auto& word : args.list("words")) {
        // No space while the phrase is still empty: "new" and "line" give "new line".
        if (!phrase.empty()) {
            phrase += ' ';
        }
        phrase += word;
    }
    RuleOutcome outcome = apply_rules(phrase, config);
    switch (outcome.kind) {
        case RuleOutcome::Kind::Discard:
            print_line("command: discard");
            break;
        case RuleOutcome::Kind::Quit:
            print_line("command: quit");
            break;
        case RuleOutcome::Kind::Text:
            print_line(outcome.text);
            break;
    }
    return {};
}

}  // namespace parlow::cli
