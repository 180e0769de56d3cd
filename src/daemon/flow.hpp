#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlow {

// Pause test over the last 250 ms: true when their RMS is below 0.008.
bool ends_in_pause(std::span<const float> samples, uint32_t rate);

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
