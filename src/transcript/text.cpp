/*
 * Turns a transcript into a RuleOutcome by running the configured spoken rules over it.
 * PreparedRules splits and lower-cases the spoken forms once; apply_rules then looks for a command
 * or snippet that is the whole utterance and, failing that, sends the text through the shape,
 * punctuation, formatting and replacement steps. Those steps share one LoweredText, which searches
 * a lower-cased copy and cuts the original at the same byte positions. Their order matters, as a
 * pass reads what the one before it wrote.
 */
#include "transcript/text.hpp"

#include <algorithm>
#include <cstdint>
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
    // Bytes from 0x80 up belong to non-ASCII characters and count as part of a word, so "um" is
    // not cut out of a word that goes on with an accented letter. Hyphen and apostrophe bind in
    // the same way.
    return static_cast<unsigned char>(c) < 0x80 && !is_ascii_alphanumeric(c) && c != '-' &&
           c != '\'';
}

bool is_joining_mark(char32_t c) {
    return !is_alphanumeric(c) && !is_white_space(c) && c != U'\'' && c != U'-';
}

// The code point at `pos`, moving past it; ASCII without a call.
char32_t decode(std::string_view text, size_t& pos) {
    // Needs pos < text.size(); the callers' loops check this first.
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
    // Offsets found in the copy are used to cut the original, so one character that grows or
    // shrinks would shift every cut after it. Such a text gets no copy, and replace then leaves it
    // as it is.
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

    // `needle` is lower-cased already.
    void replace(std::string_view needle, std::string_view replacement, JoinFlags join);
    // Runs a step that may change the text; the copy is made again only if it did.
    template <class F>
    void transform(F&& step) {
        // The step reads a view of text_, which stays valid because text_ is assigned only after
        // the step has returned its own string.
        std::string next = step(std::string_view(text_));
        if (next != text_) {
            assign(std::move(next));
        }
    }
    const std::string& text() const { return text_; }
    // None when positions in the lower-cased text are not positions in the
    // text. Made when first asked for, as the last passes often never ask.
    const std::optional<std::string>& lower() {
        // A flag of its own is needed because an empty lower_ is also a valid cached answer, for a
        // text that has no aligned copy.
        if (!lowered_) {
            lower_ = aligned_lowercase(text_);
            lowered_ = true;
        }
        return lower_;
    }
    void assign(std::string text);
    std::string take() && { return std::move(text_); }

  private:
    std::string text_;
    bool lowered_ = false;
    std::optional<std::string> lower_;
};

void LoweredText::assign(std::string text) {
    text_ = std::move(text);
    // Only marks the copy as stale. lower_ still holds the old text until lower() is called again.
    lowered_ = false;
}

void LoweredText::replace(std::string_view needle, std::string_view replacement, JoinFlags join) {
    // An empty needle would be found at every position. The call to lower() also refreshes lower_,
    // which is read directly below.
    if (needle.empty() || !lower()) {
        return;
    }
    const std::string& lower = *lower_;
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
        // The edges of the text count as spaces, so a phrase at the very start or end can match.
        char before = p == 0 ? ' ' : lower[p - 1];
        char after = end == lower.size() ? ' ' : lower[end];
        if (!is_phrase_boundary(before) || !is_phrase_boundary(after)) {
            // Goes on one byte later, not after the rejected match, since a valid match may
            // overlap it: in "ba a a" the needle "a a" fails at 1 because of the "b" but stands at
            // 3.
            from = p + 1;
            continue;
        }
        size_t cut_start = p;
        size_t cut_end = end;
        // A space between two matches goes to the first cut that takes it.
        if (join.left && p > copied && lower[p - 1] == ' ') {
            // The test p > copied also keeps cut_start from falling below copied; otherwise the
            // length cut_start - copied would wrap round to a huge value.
            cut_start = p - 1;
        }
        if (join.right && end < lower.size() && lower[end] == ' ') {
            cut_end = end + 1;
        }
        // Copied from text_, so the words between matches keep their case. For "hi comma bob" and
        // a "," that joins on the left only, p is 3 and cut_start 2: "hi", then ",", and later "
        // bob" are appended.
        out.append(text_, copied, cut_start - copied);
        out.append(replacement);
        matched = true;
        copied = cut_end;
        // The search resumes behind the cut, so inserted text is not searched again in this call.
        from = cut_end;
    }
    // Without a match assign is not called, and the lower-cased copy stays good for the next rule.
    if (matched) {
        out.append(text_, copied);
        assign(std::move(out));
    }
}

// A set of ASCII characters, tested with one shift.
class AsciiSet {
  public:
    constexpr explicit AsciiSet(std::string_view chars) {
        for (char c : chars) {
            // Characters below 64 go to low_, the rest to high_: "," is 44 and sets bit 44 of
            // low_, "]" is 93 and sets bit 29 of high_. The set must be given ASCII only, as
            // higher bytes would land on the bits of other characters.
            auto bit = static_cast<unsigned char>(c);
            (bit < 64 ? low_ : high_) |= uint64_t{1} << (bit % 64);
        }
    }
    constexpr bool has(char32_t c) const {
        // The range test comes first, so a code point above ASCII cannot fall on the bit of an
        // ASCII character.
        return c < 128 && (((c < 64 ? low_ : high_) >> (c % 64)) & 1) != 0;
    }

  private:
    uint64_t low_ = 0;
    uint64_t high_ = 0;
};

// The line break is among the opening marks so that no space is written at the start of a line.
constexpr AsciiSet kOpening("\n([");
constexpr AsciiSet kClosing("!%),.:;?]");
constexpr AsciiSet kNotDoubled("!,:;");
constexpr AsciiSet kNotLeading(",.!:;");

// Runs of white space separate words; no word is empty.
std::vector<std::string_view> split_words(std::string_view text) {
    // The words are views into text, which must outlive them.
    std::vector<std::string_view> words;
    words.reserve(text.size() / 4);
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
    // A last word with no white space behind it has not been stored by the loop.
    if (in_word) {
        words.push_back(text.substr(word_start));
    }
    return words;
}

// Whether the text has more than `limit` words, counting no further.
bool more_words_than(std::string_view text, size_t limit) {
    size_t words = 0;
    bool in_word = false;
    for (size_t pos = 0; pos < text.size();) {
        bool space = is_white_space(decode(text, pos));
        // The count goes up only at the first character of a word, because && stops before ++words
        // otherwise. With a limit of 0 a single word is enough for true.
        if (!space && !in_word && ++words > limit) {
            return true;
        }
        in_word = !space;
    }
    return false;
}

std::string join_words(const std::vector<std::string_view>& words) {
    std::string out;
    size_t size = words.size();
    for (std::string_view word : words) {
        size += word.size();
    }
    out.reserve(size);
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

// Finds a shape phrase that ends the text and cuts it off.
RuleShape take_trailing_shape(LoweredText& text,
                              const std::vector<std::pair<std::string, RuleShape>>& shapes) {
    const std::optional<std::string>& lower = text.lower();
    if (!lower) {
        return RuleShape::None;
    }
    for (const auto& [suffix, shape] : shapes) {
        // The suffix starts with a space, so the phrase must be a word of its own with something
        // before it. With " as bullets" (11 bytes), "milk eggs as bullets" (20 bytes) keeps the
        // first 9, "milk eggs". The first rule that fits wins.
        if (lower->ends_with(suffix)) {
            std::string_view kept =
                std::string_view(text.text()).substr(0, lower->size() - suffix.size());
            // The kept view points into the text being replaced, so it is copied into a new string
            // before assign.
            text.assign(std::string(trim_end(kept)));
            return shape;
        }
    }
    return RuleShape::None;
}

void replace_all(LoweredText& text, const std::vector<PreparedRules::Insert>& inserts) {
    for (const auto& insert : inserts) {
        // The inserts run one after another on the same text, so a later rule can match what an
        // earlier one wrote.
        text.replace(insert.form, insert.text, insert.join);
    }
}

std::string remove_lowered_fillers(std::string_view text, const std::vector<std::string>& fillers) {
    LoweredText lowered{std::string(trim(text))};
    for (const auto& filler : fillers) {
        // The spaces on both sides of a filler stay; splitting into words removes them below.
        lowered.replace(filler, "", {});
    }
    std::string cleaned = std::move(lowered).take();
    return tidy_spacing(join_words(collapse_repeats(split_words(cleaned))));
}

std::vector<std::string> lowered_fillers(const std::vector<std::string>& fillers) {
    std::vector<std::string> lowered;
    for (const auto& filler : fillers) {
        if (!trim(filler).empty()) {
            lowered.push_back(lowercase(filler));
        }
    }
    return lowered;
}

// Each sentence (up to and with its ".", "!" or "?") on a line of its own.
std::string bullet_lines(std::string_view text) {
    std::string out;
    std::string_view rest = trim(text);
    while (!rest.empty()) {
        size_t stop = rest.find_first_of(".!?");
        // The length is at least 1 because rest is not empty, so each round shortens rest. Text
        // without a stop becomes one bullet.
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
    // Breaks become spaces first, as tidy_spacing would keep them.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return tidy_spacing(text);
}

}  // namespace

std::vector<std::string_view> spoken_forms(std::string_view say) {
    std::vector<std::string_view> forms;
    while (true) {
        size_t comma = say.find(',');
        // Without a comma, substr takes the whole remainder. "new line,, newline" gives two forms,
        // and both are views into say.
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
    // Joining the split words also removes white space that stripping uncovered: "( New  line )"
    // gives "new line". Text made of punctuation alone, without apostrophes, gives an empty key.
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
    // The ends are judged apart: "," joins on both sides, while ", " joins on the left only
    // because its last character is a space.
    return {is_joining_mark(first), is_joining_mark(last)};
}

std::string replace_phrase(std::string_view text, std::string_view phrase,
                           std::string_view replacement, JoinFlags join) {
    LoweredText lowered{std::string(text)};
    lowered.replace(lowercase(phrase), replacement, join);
    return std::move(lowered).take();
}

std::string tidy_spacing(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Zero is in none of the mark sets, so it cannot affect the first character.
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
            // A gap is only noted here. Whether it becomes a space depends on the next character,
            // so white space at the end is never written.
            gap = true;
            continue;
        }
        // "hello , ( world )" becomes "hello, (world)": no space before "," and ")", none after
        // "(", but one between "," and "(".
        if (gap && !out.empty() && !kOpening.has(last) && !kClosing.has(c)) {
            out += ' ';
        }
        gap = false;
        // The test looks at the last character written, not the last one read, so marks with white
        // space between them also collapse: "a , , b" gives "a, b".
        if (c == last && kNotDoubled.has(c)) {
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.append(text.substr(start, pos - start));
        }
        last = c;
    }
    std::string_view result = trim(out);
    while (!result.empty() && kNotLeading.has(static_cast<unsigned char>(result.front()))) {
        result.remove_prefix(1);
    }
    // Taking off leading marks can uncover a space, as in ", hello", hence the second trim.
    return std::string(trim(result));
}

std::vector<std::string_view> collapse_repeats(const std::vector<std::string_view>& words) {
    std::vector<std::string_view> kept;
    kept.reserve(words.size());
    size_t n = words.size();
    auto repeated = [&](size_t i, size_t group) {
        // Reads up to words[i + 2 * group - 1]; the callers check that this lies inside the list
        // before they ask.
        for (size_t k = 0; k < group; ++k) {
            if (!equal_ignoring_ascii_case(words[i + k], words[i + group + k])) {
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < n;) {
        kept.push_back(words[i]);
        // Larger groups are tried first. One word is kept and group + 1 are passed, so the rest of
        // the group is taken from its second copy: for "a b c a b c" the loop keeps "a", jumps to
        // index 4 and keeps "b c". Trying single words first would turn "a a b a a b" into "a b a
        // b".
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
    // pos is a copy, so decoding ahead does not move the main loop.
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
                // last is not updated for a dropped space, so a run of spaces after "@" goes as a
                // whole.
                continue;
            }
        }
        out.append(text.substr(start, pos - start));
        last = c;
    }
    return out;
}

std::string remove_fillers(std::string_view text, const std::vector<std::string>& fillers) {
    return remove_lowered_fillers(text, lowered_fillers(fillers));
}

PreparedRules::PreparedRules(const Config& config)
    : cleanup_(config.cleanup),
      commands_(config.commands),
      punctuation_commands_(config.punctuation_commands),
      formatting_(config.formatting),
      fillers_(lowered_fillers(config.fillers)) {
    for (const auto& rule : config.command_rules) {
        std::string action = lowered_action(rule.action);
        // An action with another name leaves kind empty, yet its forms are still stored: such a
        // match ends the search before a later rule with the same form.
        std::optional<RuleOutcome::Kind> kind;
        if (action == "discard") {
            kind = RuleOutcome::Kind::Discard;
        } else if (action == "quit") {
            kind = RuleOutcome::Kind::Quit;
        }
        for (std::string_view form : spoken_forms(rule.say)) {
            voice_commands_.emplace_back(phrase_key(form), kind);
        }
    }
    for (const auto& snippet : config.snippets) {
        for (std::string_view form : spoken_forms(snippet.trigger)) {
            snippets_.emplace_back(phrase_key(form), snippet.text);
        }
    }
    // Has to run after both lists are filled, as apply_rules skips the key for any text with more
    // words than this.
    for (const auto& [key, kind] : voice_commands_) {
        longest_key_words_ = std::max(longest_key_words_, split_words(key).size());
    }
    for (const auto& [key, text] : snippets_) {
        longest_key_words_ = std::max(longest_key_words_, split_words(key).size());
    }
    for (const auto& rule : config.shape_rules) {
        std::string action = lowered_action(rule.action);
        RuleShape shape = action == "bullets"    ? RuleShape::Bullets
                          : action == "one line" ? RuleShape::OneLine
                                                 : RuleShape::None;
        if (shape == RuleShape::None) {
            continue;
        }
        for (std::string_view form : spoken_forms(rule.say)) {
            shapes_.emplace_back(" " + lowercase(form), shape);
        }
    }
    std::vector<std::pair<size_t, Insert>> punctuation;
    for (const auto& rule : config.punctuation) {
        for (std::string_view form : spoken_forms(rule.say)) {
            punctuation.emplace_back(
                form.size(), Insert{lowercase(form), rule.becomes, join_flags(rule.becomes)});
        }
    }
    // Longest form first, so "new line please" is not taken for "new line".
    std::stable_sort(punctuation.begin(), punctuation.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [size, insert] : punctuation) {
        punctuation_.push_back(std::move(insert));
    }
    for (const auto& rule : config.formatting_rules) {
        JoinFlags join = join_flags(rule.becomes);
        for (std::string_view form : spoken_forms(rule.say)) {
            formatting_rules_.push_back({lowercase(form), rule.becomes, join});
        }
    }
    for (const auto& row : config.replacements) {
        for (std::string_view form : spoken_forms(row.from)) {
            // Replacements get no join flags, so the spaces around the matched phrase stay.
            replacements_.push_back({lowercase(form), row.to, {}});
        }
    }
}

RuleOutcome apply_rules(std::string_view transcript, const PreparedRules& rules) {
    std::string cleaned = rules.cleanup_ ? remove_lowered_fillers(transcript, rules.fillers_)
                                         : std::string(trim(transcript));

    // The key has no more words than the text, so a long dictation needs none.
    std::optional<std::string> key;
    if (!more_words_than(cleaned, rules.longest_key_words_)) {
        key = phrase_key(cleaned);
    }
    if (rules.commands_) {
        for (const auto& [form, kind] : rules.voice_commands_) {
            // An empty optional equals no string, so a transcript that was too long for a key
            // matches nothing here or among the snippets.
            if (form == key) {
                if (kind) {
                    return RuleOutcome{*kind, {}};
                }
                // The matched rule names no command, so the transcript goes on as ordinary text.
                break;
            }
        }
    }
    for (const auto& [form, snippet] : rules.snippets_) {
        if (form == key) {
            // The snippet is returned exactly as configured; no later pass or spacing step touches
            // it.
            return RuleOutcome{RuleOutcome::Kind::Text, snippet};
        }
    }

    // One lower-cased copy serves every pass until a pass changes the text.
    LoweredText lowered{std::move(cleaned)};
    // The phrase is cut off before the other passes can rewrite its words, but the shape is
    // applied after them, so that sentences are split at the stops that spoken punctuation put in.
    RuleShape shape =
        rules.commands_ ? take_trailing_shape(lowered, rules.shapes_) : RuleShape::None;
    if (rules.punctuation_commands_) {
        replace_all(lowered, rules.punctuation_);
        lowered.transform([](std::string_view text) { return tidy_spacing(text); });
    }
    if (rules.formatting_) {
        replace_all(lowered, rules.formatting_rules_);
        lowered.transform([](std::string_view text) { return join_address_marks(text); });
    }
    replace_all(lowered, rules.replacements_);
    std::string text = std::move(lowered).take();
    if (shape == RuleShape::Bullets) {
        text = bullet_lines(text);
    } else if (shape == RuleShape::OneLine) {
        text = one_line(std::move(text));
    }
    // Line breaks survive this last step, so bullets keep their lines.
    return RuleOutcome{RuleOutcome::Kind::Text, tidy_spacing(text)};
}

RuleOutcome apply_rules(std::string_view transcript, const Config& config) {
    // Prepares the rules again on every call; a caller with many transcripts does better to keep a
    // PreparedRules.
    return apply_rules(transcript, PreparedRules(config));
}

}  // namespace parlow
