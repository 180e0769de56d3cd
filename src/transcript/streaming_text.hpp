#pragma once

#include <optional>
#include <string>
#include <string_view>

// The streaming recogniser's text steps.
namespace parlow {

// Sentence case for the streaming recogniser's capitals, with "I" and "I'..."
// restored.
std::string phrase_text(std::string_view raw);

// The words two successive hypotheses agree on: their common prefix up to its
// last space, without trailing white space.
std::string stable_prefix(std::string_view previous, std::string_view hypothesis);

// What follows `prefix` in `text`, trimmed, when `text` starts with the whole
// words of `prefix`; nothing when a pasted word was revised. An empty prefix
// gives the whole text, trimmed.
std::optional<std::string_view> rest_after_words(std::string_view text, std::string_view prefix);

}  // namespace parlow
