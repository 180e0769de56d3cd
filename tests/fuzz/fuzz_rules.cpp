#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "transcript/chord.hpp"
#include "transcript/text.hpp"

namespace {

using namespace parlow;

// What every finished text satisfies: valid UTF-8 with no white space at its ends.
void check_finished(const RuleOutcome& outcome) {
    if (outcome.kind == RuleOutcome::Kind::Text &&
        (!is_valid_utf8(outcome.text) || trim(outcome.text) != outcome.text)) {
        __builtin_trap();
    }
}

const Config& defaults() {
    static const Config* config = new Config(default_config());
    return *config;
}

const Config& with_punctuation() {
    static const Config* config = [] {
        auto* c = new Config(default_config());
        c->punctuation_commands = true;
        return c;
    }();
    return *config;
}

// The first line of the input as a rule of every kind that keeps the result tidy.
Config with_rule(std::string_view rule) {
    Config config = with_punctuation();
    std::string form(rule);
    config.fillers.push_back(form);
    config.punctuation.push_back({form, "@"});
    config.formatting_rules.push_back({form, ". "});
    config.shape_rules.push_back({form, "bullets"});
    config.replacements.push_back({form, "X"});
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string transcript = lossy_utf8(raw);

    check_finished(apply_rules(transcript, defaults()));
    check_finished(apply_rules(transcript, with_punctuation()));
    // Ill-formed bytes must not crash anything either.
    apply_rules(raw, with_punctuation());

    std::string_view line = std::string_view(transcript).substr(0, transcript.find('\n'));
    check_finished(apply_rules(transcript, with_rule(line)));

    if (auto chord = parse_chord(line)) {
        auto again = parse_chord(format_chord(*chord));
        if (!again || *again != *chord) {
            __builtin_trap();
        }
    }
    return 0;
}
