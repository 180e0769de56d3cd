/*
 * Cleans up and compares the hypotheses of a streaming recogniser so that text can be pasted while
 * speech goes on. phrase_text settles the casing, stable_prefix keeps the words two hypotheses
 * share, and rest_after_words gives what lies beyond a prefix. No state is kept here, so the
 * caller has to hold the previous hypothesis and the prefix.
 */
#include "transcript/streaming_text.hpp"

#include <utility>

#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow {

namespace {

// "i" alone and "i'..." take a capital wherever they stand.
std::string capitalise_pronoun(std::string text) {
    size_t start = 0;
    // The bound is inclusive: after a final space start equals the size, the piece is empty and
    // the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view piece(text.data() + start, end - start);
        if (piece == "i" || piece.starts_with("i'")) {
            text[start] = 'I';
        }
        start = end + 1;
    }
    return text;
}

}  // namespace

std::string phrase_text(std::string_view raw) {
    std::string cased;
    cased.reserve(raw.size());
    bool capitalise_next = true;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t start = pos;
        char32_t c = next_code_point(raw, pos);
        std::string_view character = raw.substr(start, pos - start);
        if (is_alphabetic(c)) {
            cased += capitalise_next ? uppercase(character) : lowercase(character);
            capitalise_next = false;
            continue;
        }
        // Digits and marks leave capitalise_next as it is, so "3 CATS" becomes "3 Cats".
        cased += character;
        if (c == '.' || c == '!' || c == '?' || c == '\n') {
            capitalise_next = true;
        }
    }
    return capitalise_pronoun(std::move(cased));
}

std::string stable_prefix(std::string_view previous, std::string_view hypothesis) {
    // Compared by whole characters, so the prefix never ends inside one.
    size_t common = 0;
    size_t a = 0;
    size_t b = 0;
    while (a < previous.size() && b < hypothesis.size()) {
        size_t a_start = a;
        size_t b_start = b;
        next_code_point(previous, a);
        next_code_point(hypothesis, b);
        if (previous.substr(a_start, a - a_start) != hypothesis.substr(b_start, b - b_start)) {
            break;
        }
        common = a;
    }
    std::string_view shared = previous.substr(0, common);
    // The word after the last shared space may still change, so it is dropped: "the cat sat" and
    // "the cat sang" share "the cat sa" and give "the cat".
    size_t last_space = shared.rfind(' ');
    if (last_space == std::string_view::npos) {
        return {};
    }
    return std::string(trim_end(shared.substr(0, last_space)));
}

std::optional<std::string_view> rest_after_words(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) {
        return trim(text);
    }
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(prefix.size());
    if (rest.empty()) {
        return rest;
    }
    // "the cat" is not pasted text of "the cats".
    size_t pos = 0;
    if (!is_white_space(next_code_point(rest, pos))) {
        return std::nullopt;
    }
    return trim(rest);
}

}  // namespace parlow
