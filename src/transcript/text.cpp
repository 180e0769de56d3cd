#include "transcript/text.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

// Printable ASCII that is neither a letter, a digit nor a space.
bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A byte next to a matched phrase that lets the match stand.
bool is_phrase_boundary(char c) {
    return static_cast<unsigned char>(c) < 0x80 && !is_ascii_alphanumeric(c) && c != '-' &&
           c != '\'';
}

bool is_joining_mark(char32_t c) {
    return !is_alphanumeric(c) && !is_white_space(c) && c != U'\'' && c != U'-';
}

// The code point at `pos`, moving past it; ASCII without a call.
char32_t decode(std::string_view text, size_t& pos) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        ++pos;
        return byte;
    }
    return next_code_point(text, pos);
}

// The lower-cased copy of a text, when its positions are positions in the
// text; none when a character changes its length on lower-casing.
std::optional<std::string> aligned_lowercase(std::string_view text) {
    if (!lowercase_keeps_lengths(text)) {
        return std::nullopt;
    }
    std::string lower = lowercase(text);
    if (lower.size() != text.size()) {
        return std::nullopt;
    }
    return lower;
}

// A text with its lower-cased copy, which is made again only when a
// replacement changed the text; most rules find nothing to replace.
class LoweredText {
  public:
    explicit LoweredText(std::string text) { assign(std::move(text)); }

    void replace(std::string_view phrase, std::string_view replacement, JoinFlags join);
    std::string take() && { return std::move(text_); }

  private:
    void assign(std::string text);

    std::string text_;
    std::optional<std::string> lower_;
};

void LoweredText::assign(std::string text) {
    text_ = std::move(text);
    lower_ = aligned_lowercase(text_);
}

void LoweredText::replace(std::string_view phrase, std::string_view replacement, JoinFlags join) {
    if (phrase.empty() || !lower_) {
        return;
    }
    const std::string& lower = *lower_;
    std::string needle = lowercase(phrase);
    std::string out;
    bool matched = false;
    size_t copied = 0;
    size_t from = 0;
    while (true) {
        size_t p = lower.find(needle, from);
        if (p == std::string::npos) {
            break;
        }
        size_t end = p + needle.size();
        char before = p == 0 ? ' ' : lower[p - 1];
        char after = end == lower.size() ? ' ' : lower[end];
        if (!is_phrase_boundary(before) || !is_phrase_boundary(after)) {
            from = p + 1;
            continue;
        }
        size_t cut_start = p;
        size_t cut_end = end;
        // A space between two matches goes to the first cut that takes it.
        if (join.left && p > copied && lower[p - 1] == ' ') {
            cut_start = p - 1;
        }
        if (join.right && end < lower.size() && lower[end] == ' ') {
            cut_end = end + 1;
        }
        out.append(text_, copied, cut_start - copied);
        out.append(replacement);
        matched = true;
        copied = cut_end;
        from = cut_end;
    }
    if (matched) {
        out.append(text_, copied);
        assign(std::move(out));
    }
}

bool is_one_of(char32_t c, std::u32string_view set) {
    return set.find(c) != std::u32string_view::npos;
}

// Runs of white space separate words; no word is empty.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t word_start = 0;
    bool in_word = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t start = pos;
        char32_t c = decode(text, pos);
        if (is_white_space(c)) {
            if (in_word) {
                words.push_back(text.substr(word_start, start - word_start));
                in_word = false;
            }
        } else if (!in_word) {
            word_start = start;
            in_word = true;
        }
    }
    if (in_word) {
        words.push_back(text.substr(word_start));
    }
    return words;
}

std::string join_words(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view word : words) {
        if (!out.empty()) {
            out += ' ';
        }
        out += word;
    }
    return out;
}

std::string lowered_action(std::string_view action) {
    return lowercase(trim(action));
}

// The first command rule whose form is the whole utterance decides.
std::optional<RuleOutcome::Kind> voice_command(std::string_view key,
                                               const std::vector<CommandRule>& rules) {
    for (const auto& rule : rules) {
        for (std::string_view form : spoken_forms(rule.say)) {
            if (phrase_key(form) != key) {
                continue;
            }
            std::string action = lowered_action(rule.action);
            if (action == "discard") {
                return RuleOutcome::Kind::Discard;
            }
            if (action == "quit") {
                return RuleOutcome::Kind::Quit;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

const Snippet* matching_snippet(std::string_view key, const std::vector<Snippet>& snippets) {
    for (const auto& snippet : snippets) {
        for (std::string_view form : spoken_forms(snippet.trigger)) {
            if (phrase_key(form) == key) {
                return &snippet;
            }
        }
    }
    return nullptr;
}

enum class Shape { None, Bullets, OneLine };

// Finds a shape phrase that ends the text and cuts it off.
Shape take_trailing_shape(std::string& text, const std::vector<CommandRule>& rules) {
    std::optional<std::string> lower = aligned_lowercase(text);
    if (!lower) {
        return Shape::None;
    }
    for (const auto& rule : rules) {
        for (std::string_view form : spoken_forms(rule.say)) {
            std::string suffix = " " + lowercase(form);
            if (!lower->ends_with(suffix)) {
                continue;
            }
            std::string action = lowered_action(rule.action);
            Shape shape = action == "bullets"    ? Shape::Bullets
                          : action == "one line" ? Shape::OneLine
                                                 : Shape::None;
            if (shape == Shape::None) {
                continue;
            }
            text = std::string(
                trim_end(std::string_view(text).substr(0, text.size() - suffix.size())));
            return shape;
        }
    }
    return Shape::None;
}

std::string apply_spoken_punctuation(std::string text, const std::vector<SpokenRule>& rules) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (const auto& rule : rules) {
        for (std::string_view form : spoken_forms(rule.say)) {
            pairs.emplace_back(form, rule.becomes);
        }
    }
    // Longest form first, so "new line please" is not taken for "new line".
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    LoweredText lowered{std::move(text)};
    for (const auto& [form, becomes] : pairs) {
        lowered.replace(form, becomes, join_flags(becomes));
    }
    return tidy_spacing(std::move(lowered).take());
}

std::string apply_formatting(std::string text, const std::vector<SpokenRule>& rules) {
    LoweredText lowered{std::move(text)};
    for (const auto& rule : rules) {
        JoinFlags join = join_flags(rule.becomes);
        for (std::string_view form : spoken_forms(rule.say)) {
            lowered.replace(form, rule.becomes, join);
        }
    }
    return join_address_marks(std::move(lowered).take());
}

std::string apply_replacements(std::string text, const std::vector<Replacement>& rows) {
    LoweredText lowered{std::move(text)};
    for (const auto& row : rows) {
        for (std::string_view form : spoken_forms(row.from)) {
            lowered.replace(form, row.to, {});
        }
    }
    return std::move(lowered).take();
}

// Each sentence (up to and with its ".", "!" or "?") on a line of its own.
std::string bullet_lines(std::string_view text) {
    std::string out;
    std::string_view rest = trim(text);
    while (!rest.empty()) {
        size_t stop = rest.find_first_of(".!?");
        size_t length = stop == std::string_view::npos ? rest.size() : stop + 1;
        std::string_view sentence = trim(rest.substr(0, length));
        if (!sentence.empty()) {
            if (!out.empty()) {
                out += '\n';
            }
            out += "\u2022 ";
            out += sentence;
        }
        rest = trim_start(rest.substr(length));
    }
    return out;
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return tidy_spacing(text);
}

}  // namespace

std::vector<std::string_view> spoken_forms(std::string_view say) {
    std::vector<std::string_view> forms;
    while (true) {
        size_t comma = say.find(',');
        std::string_view form = trim(say.substr(0, comma));
        if (!form.empty()) {
            forms.push_back(form);
        }
        if (comma == std::string_view::npos) {
            return forms;
        }
        say.remove_prefix(comma + 1);
    }
}

std::string phrase_key(std::string_view text) {
    auto strippable = [](char c) { return is_ascii_punctuation(c) && c != '\''; };
    std::string_view t = trim(text);
    while (!t.empty() && strippable(t.front())) {
        t.remove_prefix(1);
    }
    while (!t.empty() && strippable(t.back())) {
        t.remove_suffix(1);
    }
    std::string lower = lowercase(t);
    return join_words(split_words(lower));
}

JoinFlags join_flags(std::string_view replacement) {
    if (replacement.empty()) {
        return {};
    }
    size_t pos = 0;
    char32_t first = next_code_point(replacement, pos);
    char32_t last = first;
    while (pos < replacement.size()) {
        last = next_code_point(replacement, pos);
    }
    return {is_joining_mark(first), is_joining_mark(last)};
}

std::string replace_phrase(std::string_view text, std::string_view phrase,
                           std::string_view replacement, JoinFlags join) {
    LoweredText lowered{std::string(text)};
    lowered.replace(phrase, replacement, join);
    return std::move(lowered).take();
}

std::string tidy_spacing(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t last = 0;  // no character written yet
    bool gap = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t start = pos;
        char32_t c = decode(text, pos);
        if (c == U'\n') {
            if (!out.empty() && out.back() == ' ') {
                out.pop_back();
            }
            out += '\n';
            last = c;
            gap = false;
            continue;
        }
        if (is_white_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty() && !is_one_of(last, U"\n([") && !is_one_of(c, U"!%),.:;?]")) {
            out += ' ';
        }
        gap = false;
        if (c == last && is_one_of(c, U"!,:;")) {
            continue;
        }
        out.append(text.substr(start, pos - start));
        last = c;
    }
    std::string_view result = trim(out);
    while (!result.empty() && is_one_of(static_cast<unsigned char>(result.front()), U",.!:;")) {
        result.remove_prefix(1);
    }
    return std::string(trim(result));
}

std::vector<std::string_view> collapse_repeats(const std::vector<std::string_view>& words) {
    std::vector<std::string_view> kept;
    kept.reserve(words.size());
    size_t n = words.size();
    auto repeated = [&](size_t i, size_t group) {
        for (size_t k = 0; k < group; ++k) {
            if (!equal_ignoring_ascii_case(words[i + k], words[i + group + k])) {
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < n;) {
        kept.push_back(words[i]);
        if (i + 6 <= n && repeated(i, 3)) {
            i += 4;
        } else if (i + 4 <= n && repeated(i, 2)) {
            i += 3;
        } else if (i + 2 <= n && repeated(i, 1)) {
            i += 2;
        } else {
            i += 1;
        }
    }
    return kept;
}

std::string join_address_marks(std::string_view text) {
    auto peek = [&](size_t pos) -> std::optional<std::pair<char32_t, size_t>> {
        if (pos >= text.size()) {
            return std::nullopt;
        }
        char32_t c = decode(text, pos);
        return std::pair{c, pos};
    };
    std::string out;
    out.reserve(text.size());
    char32_t last = 0;  // no character written yet
    for (size_t pos = 0; pos < text.size();) {
        size_t start = pos;
        char32_t c = decode(text, pos);
        if (c == U' ') {
            auto next = peek(pos);
            bool drop = last == U'@' || (next && next->first == U'@');
            if (!drop && is_alphanumeric(last) && next && next->first == U'.') {
                auto after = peek(next->second);
                drop = after && is_alphanumeric(after->first);
            }
            if (drop) {
                continue;
            }
        }
        out.append(text.substr(start, pos - start));
        last = c;
    }
    return out;
}

std::string remove_fillers(std::string_view text, const std::vector<std::string>& fillers) {
    LoweredText lowered{std::string(trim(text))};
    for (const auto& filler : fillers) {
        if (!trim(filler).empty()) {
            lowered.replace(filler, "", {});
        }
    }
    std::string cleaned = std::move(lowered).take();
    return tidy_spacing(join_words(collapse_repeats(split_words(cleaned))));
}

RuleOutcome apply_rules(std::string_view transcript, const Config& config) {
    std::string text =
        config.cleanup ? remove_fillers(transcript, config.fillers) : std::string(trim(transcript));

    std::string key = phrase_key(text);
    if (config.commands) {
        if (auto command = voice_command(key, config.command_rules)) {
            return RuleOutcome{*command, {}};
        }
    }
    if (const Snippet* snippet = matching_snippet(key, config.snippets)) {
        return RuleOutcome{RuleOutcome::Kind::Text, snippet->text};
    }

    Shape shape = config.commands ? take_trailing_shape(text, config.shape_rules) : Shape::None;
    if (config.punctuation_commands) {
        text = apply_spoken_punctuation(std::move(text), config.punctuation);
    }
    if (config.formatting) {
        text = apply_formatting(std::move(text), config.formatting_rules);
    }
    text = apply_replacements(std::move(text), config.replacements);
    if (shape == Shape::Bullets) {
        text = bullet_lines(text);
    } else if (shape == Shape::OneLine) {
        text = one_line(std::move(text));
    }
    return RuleOutcome{RuleOutcome::Kind::Text, tidy_spacing(text)};
}

}  // namespace parlow
