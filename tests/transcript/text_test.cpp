/*
 * Pins down how a spoken transcript becomes final text. The tests first take the single passes one
 * by one, from splitting spoken forms and normalising phrases to replacing, spacing and filler
 * removal, and then run apply_rules, which combines them under a Config and yields text, a discard
 * or a quit. Many expected results there depend on the order of the passes, so a change to one
 * pass can show up in tests that seem to be about another. Non-ASCII input is mostly written as
 * byte escapes, which keeps the exact code points visible.
 */
#include "transcript/text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace parlow {

// GoogleTest finds this printer through the namespace of RuleOutcome, so it has to stay in parlow
// itself. Inside the unnamed namespace below, argument-dependent lookup would miss it and failures
// would be printed without it.
void PrintTo(const RuleOutcome& outcome, std::ostream* os) {
    switch (outcome.kind) {
        case RuleOutcome::Kind::Discard:
            *os << "Discard";
            break;
        case RuleOutcome::Kind::Quit:
            *os << "Quit";
            break;
        // PrintToString adds quotes and escapes, so line breaks and odd spaces can be told apart
        // in a failure message.
        case RuleOutcome::Kind::Text:
            *os << "Text(" << testing::PrintToString(outcome.text) << ")";
            break;
    }
}

namespace {

// Wraps an expected string as an outcome, so that a test compares kind and text in one step.
RuleOutcome text(std::string t) {
    return {RuleOutcome::Kind::Text, std::move(t)};
}
const RuleOutcome kDiscard{RuleOutcome::Kind::Discard, {}};
const RuleOutcome kQuit{RuleOutcome::Kind::Quit, {}};

// The defaults leave spoken punctuation off; tests that say "comma" or "new line" and expect a
// mark start from here.
Config with_punctuation() {
    Config config = default_config();
    config.punctuation_commands = true;
    return config;
}

TEST(SpokenForms, SplitsOnCommasOnlyAndTrims) {
    using Forms = std::vector<std::string_view>;
    EXPECT_EQ(spoken_forms("scratch that, cancel that"), (Forms{"scratch that", "cancel that"}));
    // Splitting gives five pieces, of which three are blank and dropped. The semicolon doesn't
    // separate, so "b;c" stays one form. The forms are string views, so the text they point into
    // must outlive them.
    EXPECT_EQ(spoken_forms(" a ,, \t, b;c , "), (Forms{"a", "b;c"}));
    EXPECT_EQ(spoken_forms(" , "), Forms{});
    EXPECT_EQ(spoken_forms(""), Forms{});
}

TEST(PhraseKey, NormalisesTheWholeUtterance) {
    struct Case {
        std::string input, key;
    };
    // The key is what utterances and triggers are compared by: lower-case, single spaces, no outer
    // punctuation except apostrophes. In ", , hello" only the first comma goes, as the space
    // behind it ends the removal. The Greek case needs lower-casing that knows the context, since
    // a capital sigma at the end of a word becomes the final form. No-break and ideographic spaces
    // count as white space.
    const Case cases[] = {
        {"Scratch that.", "scratch that"},
        {"  scratch   THAT!", "scratch that"},
        {"don't", "don't"},
        {"'quoted'", "'quoted'"},
        {"...!?", ""},
        {"", ""},
        {", , hello", ", hello"},  // white space stops the removal
        {"\"Hi\tthere\"", "hi there"},
        {"\xCE\x9F\xCE\x94\xCE\x8C\xCE\xA3.", "\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82"},  // ΟΔΌΣ.
        {"\xC2\xA0stop\xE3\x80\x80now\xC2\xA0", "stop now"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phrase_key(c.input), c.key) << c.input;
    }
}

TEST(JoinFlags, FollowTheFirstAndLastCharacter) {
    struct Case {
        std::string replacement;
        bool left, right;
    };
    // A side joins when the character there is neither white space, a letter, a hyphen nor an
    // apostrophe. So ". " joins to the left but keeps its distance on the right, and ".com" joins
    // only through its full stop.
    const Case cases[] = {
        {". ", true, false},          {"@", true, true},   {".com", true, false},
        {"\n\n", false, false},       {"-", false, false}, {" - ", false, false},
        {"", false, false},           {"(", true, true},   {")", true, true},
        {"\"", true, true},           {"'", false, false}, {"GitHub", false, false},
        {"\xC3\xA9", false, false},    // é is alphabetic
        {"\xE2\x80\xA2", true, true},  // •
    };
    for (const auto& c : cases) {
        JoinFlags join = join_flags(c.replacement);
        EXPECT_EQ(join.left, c.left) << c.replacement;
        EXPECT_EQ(join.right, c.right) << c.replacement;
    }
}

TEST(ReplacePhrase, MatchesWholeWordsInAnyCase) {
    struct Case {
        std::string text, phrase, replacement;
        JoinFlags join;
        std::string expected;
    };
    // A set flag makes the replacement swallow the white space on that side of the match.
    const JoinFlags none{}, left{true, false}, both{true, true};
    // Hyphens and apostrophes count as parts of a word, so "git-lfs" and "git's" don't contain the
    // word "git", while brackets do set it free. In "end period next" the left join takes one
    // space, but the replacement brings its own beside the one already there; the double space is
    // left for tidy_spacing. An empty phrase changes nothing.
    const Case cases[] = {
        {"push it to Git Hub.", "git hub", "GitHub", none, "push it to GitHub."},
        {"gitter git-lfs git's lfs-git GIT", "git", "X", none, "gitter git-lfs git's lfs-git X"},
        {"git2 2git (git)", "git", "X", none, "git2 2git (X)"},
        {"at sign at sign", "at sign", "@", both, "@@"},  // the shared space is taken once
        {"anna at sign home", "at sign", "@", both, "anna@home"},
        {"end period next", "period", ". ", left, "end.  next"},
        {"example dot com  now", "dot com", ".com", left, "example.com  now"},
        {"a a a", "a a", "X", none, "X a"},          // matches never overlap
        {"git", "git", "git git", none, "git git"},  // the insert is not scanned again
        {"\xC3\x89"
         "COLE \xC3\xA9"
         "cole",
         "\xC3\xA9"
         "cole",
         "E", none, "E E"},
        {"caf\xC3\xA9 git", "git", "X", none, "caf\xC3\xA9 X"},
        {"\xC3\xA9git git\xC3\xA9", "git", "X", none, "\xC3\xA9git git\xC3\xA9"},
        {"cafe\xCC\x81", "cafe", "X", none, "cafe\xCC\x81"},  // a combining accent is next to it
        {"\xC4\xB0stanbul git", "git", "X", none, "\xC4\xB0stanbul git"},  // U+0130 blocks all
        {"\xE2\x84\xAB git", "git", "X", none, "\xE2\x84\xAB git"},        // so does U+212B
        {"git", "", "X", none, "git"},
        {"", "git", "X", none, ""},
        {"why ? now ?", "?", "!", none, "why ! now !"},  // a form that is only punctuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_phrase(c.text, c.phrase, c.replacement, c.join), c.expected)
            << c.text << " / " << c.phrase;
    }
}

TEST(TidySpacing, NormalisesSpacesAndMarks) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {", , hello  .", "hello."},
        {"wait ! !", "wait!"},
        {"a ( b ) c [ d ]", "a (b) c [d]"},
        {"50 % done ; ok : yes ?", "50% done; ok: yes?"},
        {"a,,b;;c::d!!e..f??g", "a,b;c:d!e..f??g"},
        {"line \n next", "line\nnext"},
        {"a \n\n  b", "a\n\nb"},
        {"a\r\nb", "a\nb"},
        {"a\t\xE3\x80\x80\xC2\xA0 b", "a b"},
        {"::;. , hi", "hi"},
        {" \t \n ", ""},
        {"", ""},
        {"\xF0\x9F\x8E\x99  ok", "\xF0\x9F\x8E\x99 ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tidy_spacing(c.input), c.expected) << c.input;
    }
}

TEST(CollapseRepeats, KeepsOneCopyOfARepeatedGroup) {
    struct Case {
        std::vector<std::string_view> words, expected;
    };
    // Collapsing isn't repeated until nothing changes: three times "the" leaves two. Words are
    // compared without regard to ASCII case only, so the two spellings of the accented word
    // differ, and so do "go," and "go".
    const Case cases[] = {
        {{"I", "think", "I", "think", "we"}, {"I", "think", "we"}},
        {{"the", "the", "the"}, {"the", "the"}},
        {{"a", "b", "c", "a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        // The first word comes from the first copy, the rest from the second.
        {{"We", "SAID", "we", "said"}, {"We", "said"}},
        {{"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
        {{"go,", "go"}, {"go,", "go"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collapse_repeats(c.words), c.expected);
    }
}

TEST(JoinAddressMarks, ClosesUpSpokenAddresses) {
    struct Case {
        std::string input, expected;
    };
    // An "@" pulls in the text on both sides. A full stop closes up only with a word before it and
    // a letter or digit directly behind it, so "2 .5" becomes "2.5" while "end . Next" stays a
    // sentence end.
    const Case cases[] = {
        {"anna @ home", "anna@home"},
        {"version 2 .5", "version 2.5"},
        {"end . Next", "end . Next"},
        {" @ x @ ", "@x@"},
        {" . x", " . x"},
        {"caf\xC3\xA9 .\xC3\xBC", "caf\xC3\xA9.\xC3\xBC"},
        {"a .", "a ."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_address_marks(c.input), c.expected) << c.input;
    }
}

TEST(RemoveFillers, DeletesFillersAndStutters) {
    // Taken from the default configuration, so a change to the default fillers can alter these
    // results.
    const auto fillers = default_config().fillers;
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {"Um, so um I think I think it works", "so I think it works"},
        {"um", ""},
        {"um um I think", "I think"},
        {"UM, hmm.", ""},
        {"umbrella hmm-hmm mhm's", "umbrella hmm-hmm mhm's"},
        {"\xF0\x9F\x8E\x99 uh hello", "\xF0\x9F\x8E\x99 hello"},
        {"  ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remove_fillers(c.input, fillers), c.expected) << c.input;
    }
    // Fillers may have several words, and blank ones are ignored. The comma after "like" goes with
    // it, while the one after "it" belongs to a kept word and stays.
    EXPECT_EQ(remove_fillers("you know it, like, works", {"", "  ", "you know", "like"}),
              "it, works");
}

TEST(ApplyRules, VoiceCommandsMustBeTheWholeUtterance) {
    const Config config = default_config();
    EXPECT_EQ(apply_rules("Scratch that.", config), kDiscard);
    // Fillers are removed before the comparison, so a hesitation doesn't stop a command from being
    // recognised.
    EXPECT_EQ(apply_rules("um, never mind", config), kDiscard);
    EXPECT_EQ(apply_rules("Parlow stop!", config), kQuit);
    EXPECT_EQ(apply_rules("I said scratch that", config), text("I said scratch that"));

    Config off = default_config();
    off.commands = false;
    EXPECT_EQ(apply_rules("scratch that", off), text("scratch that"));
    // The same switch also turns off the trailing shapes, so the closing words stay in the text.
    EXPECT_EQ(apply_rules("buy milk as a list", off), text("buy milk as a list"));

    // The action is trimmed and lower-cased; the first matching form decides.
    Config custom = default_config();
    // "paste" isn't a known action, yet its row still ends the search, so the "discard" row for
    // the same form isn't reached and the words come through as text. Shape rules behave
    // differently, as TrailingShapes shows.
    custom.command_rules = {
        {"scratch that", "paste"}, {"scratch that", "discard"}, {"stop it", " QUIT "}};
    EXPECT_EQ(apply_rules("scratch that", custom), text("scratch that"));
    EXPECT_EQ(apply_rules("Stop it.", custom), kQuit);
}

TEST(ApplyRules, SnippetTextIsReturnedExactly) {
    Config config = default_config();
    // The line breaks, double spaces and blank edges are there to be damaged: any tidying after
    // the snippet is chosen would change them.
    const std::string address = "\n  Anna Smith\n  1 High Street  \n";
    config.snippets = {{"my address, home address", address}, {"sign off", "Best, Anna"}};
    EXPECT_EQ(apply_rules("Um, my address.", config), text(address));
    EXPECT_EQ(apply_rules("HOME address", config), text(address));
    EXPECT_EQ(apply_rules("this is my address", config), text("this is my address"));
    // A trigger longer than every command still matches at its own length,
    // however the words are spaced, and not with a word more.
    config.snippets.push_back({"the usual closing for my clients", "Kind regards"});
    EXPECT_EQ(apply_rules("The usual  closing\tfor my clients!", config), text("Kind regards"));
    EXPECT_EQ(apply_rules("the usual closing for my clients today", config),
              text("the usual closing for my clients today"));

    // Case-insensitive beyond ASCII: ΟΔΌΣ against the trigger Οδός.
    config.snippets = {{"\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82", "road"}};
    // Both sides end in a final sigma once lower-cased, so they meet although the capitals were
    // written differently.
    EXPECT_EQ(apply_rules("\xCE\x9F\xCE\x94\xCE\x8C\xCE\xA3.", config), text("road"));
}

TEST(ApplyRules, TrailingShapes) {
    const Config config = default_config();
    struct Case {
        std::string input, expected;
    };
    // A shape needs text in front of it, so "as a list" alone stays as it is. For bullets, the
    // text is cut after a full stop, question mark or exclamation mark, which each line keeps. The
    // address case shows that spoken marks are replaced before the cut: "dot com" has already
    // become ".com" and is split at its full stop.
    const Case cases[] = {
        {"as a list", "as a list"},
        {"buy milk. buy eggs as a list", "\u2022 buy milk.\n\u2022 buy eggs"},
        {"first point. second point AS BULLETS", "\u2022 first point.\n\u2022 second point"},
        {"really? yes! fine as a list", "\u2022 really?\n\u2022 yes!\n\u2022 fine"},
        // Any full stop ends a sentence, also inside an address.
        {"mail anna at sign example dot com now as a list",
         "\u2022 mail anna@example.\n\u2022 com now"},
        {"keep it as one line", "keep it"},
        {"a pass a list", "a pass a list"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_rules(c.input, config), text(c.expected)) << c.input;
    }
    // The spoken "new line" becomes a line break first, and the shape then folds it into a space;
    // the other order would leave the break in.
    EXPECT_EQ(apply_rules("first new line second on one line", with_punctuation()),
              text("first second"));

    Config raw = default_config();
    raw.cleanup = false;
    // Joining into one line takes out single and double line breaks and trims the ends, even with
    // the cleanup off.
    EXPECT_EQ(apply_rules("  a\nb\n\nc on one line ", raw), text("a b c"));

    // An action that names no shape lets the search go on.
    Config custom = default_config();
    // "columns" is passed over and the second row for the same form applies, with its action read
    // in any case.
    custom.shape_rules = {{"as a list", "columns"}, {"as a list", "Bullets"}};
    EXPECT_EQ(apply_rules("one. two as a list", custom), text("\u2022 one.\n\u2022 two"));
}

TEST(ApplyRules, SpokenPunctuation) {
    const Config on = with_punctuation();
    struct Case {
        std::string input, expected;
    };
    // Spacing is tidied after the marks are put in. That is why "semicolon first" loses its mark,
    // which would stand at the very start, and why "note colon full stop" ends in two marks
    // without a space between them.
    const Case cases[] = {
        {"hello comma world new paragraph next", "hello, world\n\nnext"},
        {"really question mark yes exclamation point", "really? yes!"},
        {"semicolon first", "first"},
        {"well dash maybe hyphen not", "well - maybe - not"},
        {"note colon full stop", "note:."},
        // The quote and bracket rows join on both sides, as their tables say.
        {"he said open quote hi close quote", "he said\"hi\""},
        {"call open parenthesis maybe close parenthesis now", "call(maybe)now"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_rules(c.input, on), text(c.expected)) << c.input;
    }
    EXPECT_EQ(apply_rules("hello comma world", default_config()), text("hello comma world"));

    // The longer form goes first whatever the list order.
    Config longest = with_punctuation();
    longest.punctuation = {{"new line", "\n"}, {"new line please", "NLP"}};
    // If "new line" were replaced first, it would break up the longer form and leave "please"
    // behind as a word.
    EXPECT_EQ(apply_rules("a new line please b new line c", longest), text("a NLP b\nc"));
}

TEST(ApplyRules, FormattingAndReplacements) {
    const Config config = default_config();
    // The repeat collapse of the cleanup would leave one "at sign".
    Config raw = default_config();
    raw.cleanup = false;
    EXPECT_EQ(apply_rules("at sign at sign", raw), text("@@"));
    // The cleanup runs before the formatting, so the repeated phrase is down to one copy by the
    // time it's turned into a mark.
    EXPECT_EQ(apply_rules("at sign at sign", config), text("@"));
    EXPECT_EQ(apply_rules("write to Anna at sign example dot com please", config),
              text("write to Anna@example.com please"));
    // The second address part has no name in front of it, so it closes up to the word "and" just
    // the same.
    EXPECT_EQ(apply_rules("see parlow dot dev and dot io", config), text("see parlow.dev and.io"));

    Config off = default_config();
    off.formatting = false;
    EXPECT_EQ(apply_rules("anna at sign home", off), text("anna at sign home"));

    Config fixes = default_config();
    // One row may list several forms for the same replacement, separated by commas as in
    // spoken_forms.
    fixes.replacements = {{"get hub, git hub", "GitHub"}, {"git", "Git"}, {"at", "@"}};
    EXPECT_EQ(apply_rules("push it to Git Hub.", fixes), text("push it to GitHub."));
    EXPECT_EQ(apply_rules("gitter and git-lfs", fixes), text("gitter and git-lfs"));
    // A replacement never joins, whatever its characters.
    EXPECT_EQ(apply_rules("meet at noon", fixes), text("meet @ noon"));
}

TEST(ApplyRules, UnusualInput) {
    const Config on = with_punctuation();
    struct Case {
        std::string input, expected;
    };
    // Input with nothing left to say gives an empty text, not a discard. In the U+0130 case one
    // "um" survives: filler removal is blocked, but the repeat is still collapsed and the double
    // space closed. A byte that isn't valid UTF-8 passes through, and the filler next to it is
    // still found.
    const Case cases[] = {
        {"", ""},
        {" \t\n\xE3\x80\x80 ", ""},
        {"um", ""},
        {"...", ""},
        // U+0130 stops every phrase replacement and the shape, not the other passes.
        {"\xC4\xB0stanbul  um um comma as a list", "\xC4\xB0stanbul um comma as a list"},
        {"\xE2\x84\xAA"
         "elvin at sign x",
         "\xE2\x84\xAA"
         "elvin at sign x"},
        {"caf\xC3\xA9 um comma ok", "caf\xC3\xA9, ok"},
        {"cafe\xCC\x81 um cafe", "cafe\xCC\x81 cafe"},
        {"\xF0\x9F\x8E\x99 um \xF0\x9F\x98\x80 hello", "\xF0\x9F\x8E\x99 \xF0\x9F\x98\x80 hello"},
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3 um", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3"},
        {"a\xFF um b", "a\xFF b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_rules(c.input, on), text(c.expected)) << c.input;
    }

    // Forms that are only punctuation match like any other form.
    Config marks = default_config();
    // With the cleanup off, the replacement alone would leave "why ? now"; the space before the
    // mark is closed up all the same. The closing "!!" is used up as the name of the shape.
    marks.cleanup = false;
    marks.replacements = {{"?!", "?"}};
    marks.shape_rules = {{"!!", "one line"}};
    EXPECT_EQ(apply_rules("why ?! now !!", marks), text("why? now"));
}

}  // namespace
}  // namespace parlow
