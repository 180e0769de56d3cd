#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"

namespace parlow {

// What one transcript becomes: the text to paste, or a spoken command.
struct RuleOutcome {
    enum class Kind { Text, Discard, Quit };

    Kind kind = Kind::Text;
    std::string text;  // the finished text (may be empty); only for Kind::Text

    bool operator==(const RuleOutcome&) const = default;
};

enum class RuleShape { None, Bullets, OneLine };

// Whether inserted text swallows one space on its left or right.
struct JoinFlags {
    bool left = false;
    bool right = false;
};

// The rule passes of one configuration, with every spoken form split and
// lower-cased once, so that a transcript only has to be scanned.
class PreparedRules {
  public:
    explicit PreparedRules(const Config& config);

    struct Insert {
        std::string form;  // lower-cased
        std::string text;
        JoinFlags join;
    };

  private:
    friend RuleOutcome apply_rules(std::string_view transcript, const PreparedRules& rules);

    bool cleanup_ = false;
    bool commands_ = false;
    bool punctuation_commands_ = false;
    bool formatting_ = false;
    std::vector<std::string> fillers_;
    // Phrase keys in rule order; the first that matches decides.
    std::vector<std::pair<std::string, std::optional<RuleOutcome::Kind>>> voice_commands_;
    std::vector<std::pair<std::string, std::string>> snippets_;
    // The most words of any command's or snippet's key: a longer transcript
    // matches none of them.
    size_t longest_key_words_ = 0;
    // " " + the lower-cased form, for the shape phrases that name a shape.
    std::vector<std::pair<std::string, RuleShape>> shapes_;
    // Longest spoken form first.
    std::vector<Insert> punctuation_;
    std::vector<Insert> formatting_rules_;
    std::vector<Insert> replacements_;
};

// Runs every rule pass the configuration turns on, in their fixed order.
// A pure function: it never fails and keeps no state.
RuleOutcome apply_rules(std::string_view transcript, const PreparedRules& rules);
// The same, preparing the configuration's rules for this one call.
RuleOutcome apply_rules(std::string_view transcript, const Config& config);

// Deletes whole-word fillers in any case, collapses stutters and tidies the
// spacing; also what the streaming path runs on each phrase.
std::string remove_fillers(std::string_view text, const std::vector<std::string>& fillers);

// The steps the passes share.

// The comma-separated forms of a rule's spoken side, trimmed, empty ones skipped.
std::vector<std::string_view> spoken_forms(std::string_view say);

// The form two utterances are compared in: outer punctuation (but apostrophes)
// dropped, lower-cased, words joined by single spaces.
std::string phrase_key(std::string_view text);

// Left when the first character is a joining mark, right when the last one is.
JoinFlags join_flags(std::string_view replacement);

// Replaces each whole-word occurrence of `phrase`, in any case, by `replacement`.
std::string replace_phrase(std::string_view text, std::string_view phrase,
                           std::string_view replacement, JoinFlags join);

// One space between words, none before closing marks or after opening ones,
// no doubled , ! : ;, line breaks kept, no leading , . ! : ;.
std::string tidy_spacing(std::string_view text);

// Reduces an immediately repeated group of three, two or one words to one copy.
std::vector<std::string_view> collapse_repeats(const std::vector<std::string_view>& words);

// Drops the spaces around "@" and before a "." that sits between two
// alphanumeric characters, so spoken addresses close up.
std::string join_address_marks(std::string_view text);

}  // namespace parlow
