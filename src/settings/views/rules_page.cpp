/*
 * Builds the page where the transcript rules are edited, together with a one-line preview of what
 * they do to a typed phrase. view_rules_page reads the state and returns one column of elements;
 * nothing here writes to the state, and user input leaves as messages. A message about a row
 * carries the row's index, so a row is known by its place in its list alone. Five lists are first
 * flattened to string pairs and drawn by rule_rows, while snippets and replacements keep their own
 * types and messages and go through keyed_rows.
 */
#include "core/unicode.hpp"
#include "settings/views/views.hpp"
#include "transcript/text.hpp"

namespace parlow::settings {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using OnEdit = std::function<Message(std::string)>;

Element small(std::string text, Color color) {
    return el::Text{.content = std::move(text), .size = 12, .color = color};
}

// A line feed reads "\n" in a rule field; update turns it back.
std::string shown_line_breaks(std::string_view text) {
    // Other characters, a backslash included, pass through unchanged, so a comma followed by a
    // line feed comes out as three characters. The copy is for display; the stored rule keeps its
    // line feed.
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Callers hand in the text to show and a callback that wraps the edited text in a message, which
// lets the rule rows and the try-phrase field share this builder.
Element field(std::string value, std::string placeholder, Length width, OnEdit on_input) {
    return el::TextInput{.value = std::move(value),
                         .placeholder = std::move(placeholder),
                         .width = width,
                         .on_input = std::move(on_input)};
}

// The message arrives already bound to its row, so the button knows nothing of lists or indexes.
// Its face is a bare icon; the access name supplies the word that the icon lacks.
Element remove_button(Message message, const UiColors& colors) {
    return el::Button{.content = boxed(icon(kGlyphX, colors.text)),
                      .padding = Padding::vh(5, 10),
                      .style = style::Pill{colors, false},
                      .on_press = std::move(message),
                      .access = {.role = el::Role::Button, .name = "Remove"}};
}

// Lays out one rule as left field, optional right field and remove button. Without a right field
// there is no empty slot in the row, so a left field set to fill takes the room up to the button.
Element two_field_row(Element left, std::optional<Element> right, Message remove,
                      const UiColors& colors) {
    Elements row;
    row.push_back(std::move(left));
    if (right) {
        row.push_back(std::move(*right));
    }
    row.push_back(remove_button(std::move(remove), colors));
    return el::Row{
        .children = std::move(row), .spacing = 6, .width = Length::fill(), .center_y = true};
}

Element rows_column(Elements rows) {
    return el::Column{.children = std::move(rows), .spacing = 2, .width = Length::fill()};
}

// Makes one row per pair, in the order given. Row i sends RuleEdited or RuleRemoved with i and the
// list, so the pairs must match the configured list in order and number, or an edit would land on
// another rule. With two_fields false the second string of a pair is not shown.
Element rule_rows(RuleList list, const Pairs& pairs, std::string left_placeholder,
                  std::string right_placeholder, bool two_fields, const UiColors& colors) {
    Elements rows;
    rows.reserve(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        // The callback captures the index and the list by value because it runs long after this
        // loop has moved on. The boolean in RuleEdited tells the sides apart: false for the left
        // field, true for the right. Two fields share the width as two parts to three; a lone one
        // fills it.
        Element left = field(pairs[i].first, left_placeholder,
                             two_fields ? Length::portion(2) : Length::fill(),
                             [i, list](std::string text) -> Message {
                                 return msg::RuleEdited{std::move(text), i, false, list};
                             });
        // Stays empty for a one-field list, which makes two_field_row leave the right side out.
        std::optional<Element> right;
        if (two_fields) {
            // Line feeds are spelled out on this side alone, since the right field holds the text
            // to insert and may contain one.
            right = field(shown_line_breaks(pairs[i].second), right_placeholder, Length::portion(3),
                          [i, list](std::string text) -> Message {
                              return msg::RuleEdited{std::move(text), i, true, list};
                          });
        }
        rows.push_back(
            two_field_row(std::move(left), std::move(right), msg::RuleRemoved{i, list}, colors));
    }
    return rows_column(std::move(rows));
}

// Flattens a list of rules to plain string pairs so that one row builder can serve five lists.
// There is one pair per row in the same order, which is what makes a pair's index valid as the
// index of the configured rule. The strings are copies.
template <class Row>
Pairs pairs_of(const std::vector<Row>& rows) {
    Pairs pairs;
    pairs.reserve(rows.size());
    for (const Row& row : rows) {
        // The branches not taken are discarded at compile time, so a row type needs just the
        // members its own branch names. A type that is neither a string nor a SpokenRule must have
        // say and action, or the call does not compile.
        if constexpr (std::is_same_v<Row, std::string>) {
            // A plain string has no second half. The empty one fills the pair and is not
            // displayed, because the filler section is drawn with one field.
            pairs.emplace_back(row, std::string());
        } else if constexpr (std::is_same_v<Row, SpokenRule>) {
            pairs.emplace_back(row.say, row.becomes);
        } else {
            pairs.emplace_back(row.say, row.action);
        }
    }
    return pairs;
}

// Does the work of rule_rows for rows whose messages are types of their own instead of RuleEdited
// with a list tag. The two member pointers choose which strings of a row are shown left and right,
// and the three makers turn a text and an index, or an index alone, into the matching message.
template <class Row, class MakeLeft, class MakeRight, class MakeRemove>
Element keyed_rows(const std::vector<Row>& rows, std::string Row::*left, std::string Row::*right,
                   const char* left_placeholder, const char* right_placeholder, MakeLeft make_left,
                   MakeRight make_right, MakeRemove make_remove, const UiColors& colors) {
    Elements out;
    out.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Both callbacks keep a copy of their maker and of the index, so they hold nothing that
        // ends with this function. The two texts are shown as stored; the line-feed spelling that
        // rule_rows applies is not used here.
        out.push_back(two_field_row(field(rows[i].*left, left_placeholder, Length::portion(2),
                                          [i, make_left](std::string text) -> Message {
                                              return make_left(std::move(text), i);
                                          }),
                                    field(rows[i].*right, right_placeholder, Length::portion(3),
                                          [i, make_right](std::string text) -> Message {
                                              return make_right(std::move(text), i);
                                          }),
                                    make_remove(i), colors));
    }
    return rows_column(std::move(out));
}

// An empty message leaves on_press unset. suggestion_panel uses that to keep the button on the
// page while a run is going, without letting it send another request.
Element pill_action(std::string label, std::optional<Message> message, const UiColors& colors) {
    return el::Button{
        .content = boxed(el::Text{.content = std::move(label), .size = 13, .wrap = false}),
        .padding = Padding::vh(5, 10),
        .style = style::Pill{colors, false},
        .on_press = std::move(message)};
}

// Draws each proposal as its kind, the two texts around an arrow, the reason, and a button to
// accept or dismiss it. Both buttons send just the index, which has a meaning only against the
// list that was drawn, so the rows keep the order of the proposals.
Element proposal_rows(const std::vector<Proposal>& proposals, const UiColors& colors) {
    Elements rows;
    for (size_t i = 0; i < proposals.size(); ++i) {
        const Proposal& p = proposals[i];
        Elements said;
        // The two sides wrap and share the row; the arrow between them never goes.
        said.push_back(
            el::Text{.content = p.say, .size = 13, .color = colors.text, .width = Length::fill()});
        said.push_back(
            el::Text{.content = "\u2192", .size = 13, .color = colors.muted, .wrap = false});
        said.push_back(el::Text{
            .content = p.becomes, .size = 13, .color = colors.text, .width = Length::fill()});
        Elements texts;
        // A proposal that is not a snippet is labelled a replacement; there is no third label for
        // another kind.
        texts.push_back(
            small(p.kind == ProposalKind::Snippet ? "snippet" : "replacement", colors.muted));
        texts.push_back(el::Row{
            .children = std::move(said), .spacing = 2, .width = Length::fill(), .center_y = true});
        texts.push_back(small(p.reason, colors.muted));
        Elements row;
        // The text column fills the row, which pushes the two buttons to its right edge whatever
        // the length of the texts.
        row.push_back(
            el::Column{.children = std::move(texts), .spacing = 2, .width = Length::fill()});
        row.push_back(el::Button{.content = boxed(icon(kGlyphCheck, colors.text)),
                                 .padding = Padding::vh(5, 10),
                                 .style = style::Pill{colors, false},
                                 .on_press = msg::SuggestionAccepted{i},
                                 .access = {.role = el::Role::Button, .name = "Accept"}});
        row.push_back(el::Button{.content = boxed(icon(kGlyphX, colors.text)),
                                 .padding = Padding::vh(5, 10),
                                 .style = style::Pill{colors, false},
                                 .on_press = msg::SuggestionDismissed{i},
                                 .access = {.role = el::Role::Button, .name = "Dismiss"}});
        rows.push_back(el::Row{
            .children = std::move(row), .spacing = 6, .width = Length::fill(), .center_y = true});
    }
    return rows_column(std::move(rows));
}

// Chooses what to show in a fixed order. With history off there is a single hint; during a run
// there is a progress line; otherwise come the last error, the proposals and the notice, as far as
// they are set.
Element suggestion_panel(const State& state, const UiColors& colors) {
    Elements panel;
    // Suggestions are drawn from the stored history, so the panel ends here when none is kept.
    // Proposals still in the state are not shown either.
    if (!state.config.history) {
        panel.push_back(small("Turn on \u201cKeep history\u201d to use this.", colors.muted));
        return el::Column{.children = std::move(panel), .spacing = 8, .width = Length::fill()};
    }
    panel.push_back(el::Text{.content = "Suggested rules", .size = 11, .color = colors.muted});
    panel.push_back(
        small("Read your history with the local model and propose rules you keep "
              "correcting by hand.",
              colors.muted));
    panel.push_back(pill_action(
        "Suggest rules",
        state.suggesting ? std::nullopt : std::optional<Message>(msg::SuggestRules{}), colors));
    // A name made of white space counts as no name. The trim serves the test alone; the line shows
    // the name as configured.
    if (!trim(state.config.ollama_model).empty()) {
        panel.push_back(small("using " + state.config.ollama_model, colors.muted));
    }
    // During a run, an error, proposals or a notice still in the state stay hidden, so old results
    // do not stand beside the progress line.
    if (state.suggesting) {
        panel.push_back(small("Reading your history\u2026", colors.muted));
    } else {
        // An error does not hide the proposals: if both are set, the error comes first and the
        // rows follow it.
        if (state.suggestion_error) {
            panel.push_back(small(*state.suggestion_error, colors.danger));
        }
        if (!state.proposals.empty()) {
            panel.push_back(proposal_rows(state.proposals, colors));
        } else if (!state.suggestion_error && state.suggestions_done && !state.suggestion_notice) {
            // This line claims that a run found nothing, so it needs suggestions_done, an empty
            // list, no error and no notice. Without the suggestions_done test, an empty list alone
            // would bring it up with no run finished.
            panel.push_back(
                small("Nothing worth adding \u2014 the rules already cover what you dictate.",
                      colors.muted));
        }
        if (state.suggestion_notice) {
            panel.push_back(small(*state.suggestion_notice, colors.muted));
        }
    }
    return el::Column{.children = std::move(panel), .spacing = 8, .width = Length::fill()};
}

// Appends the four parts straight to the caller's page instead of wrapping them in a column, so
// they get the page's own spacing. The elements are moved in and belong to the page afterwards.
void section(Elements& page, std::string title, std::string caption, Element rows, Element add,
             const UiColors& colors) {
    page.push_back(el::Text{.content = std::move(title), .size = 11, .color = colors.muted});
    page.push_back(small(std::move(caption), colors.muted));
    page.push_back(std::move(rows));
    page.push_back(std::move(add));
}

}  // namespace

// Runs the phrase through apply_rules with the current config, so the preview follows the rules as
// they now stand on the page. A phrase that amounts to a command is reported by name and nothing
// is carried out here. An empty or blank phrase gives the hint instead.
std::string preview_line(const State& state) {
    if (trim(state.try_phrase).empty()) {
        return "Type a phrase to see what the rules do.";
    }
    // The phrase goes in untrimmed, because leading and trailing spaces can matter to the result;
    // the trim above just detects a blank field.
    RuleOutcome outcome = apply_rules(state.try_phrase, state.config);
    switch (outcome.kind) {
        case RuleOutcome::Kind::Discard:
            return "Result: command: discard";
        case RuleOutcome::Kind::Quit:
            return "Result: command: quit";
        // Leaves the switch for the text line below, while the two command kinds have already
        // returned.
        case RuleOutcome::Kind::Text:
            break;
    }
    return "Result: " + outcome.text;
}

// Puts the page together from top to bottom: switches, clipboard choice, preview, suggestions,
// then the rule sections. The order of the push_back calls is the order on screen.
Element view_rules_page(const State& state, const UiColors& colors) {
    const Config& config = state.config;
    Elements page;
    page.push_back(el::Text{.content = "What happens to a transcript between the decoder and the "
                                       "clipboard. Every rule below is a row you can edit.",
                            .size = 13,
                            .color = colors.muted});
    page.push_back(check_row("Cleanup", "Strip fillers and repeated words, and tidy the spacing",
                             config.cleanup, msg::CleanupToggled{}, colors));
    page.push_back(check_row("Formatting",
                             "Turn a spoken address into a real one: \"at sign\", \"dot com\"",
                             config.formatting, msg::FormattingToggled{}, colors));
    page.push_back(
        check_row("Spoken punctuation", "Treat a spoken name as the punctuation mark it names",
                  config.punctuation_commands, msg::PunctuationCommandsToggled{}, colors));
    page.push_back(check_row("Voice commands",
                             "A whole utterance, or a trailing phrase, that is an instruction",
                             config.commands, msg::CommandsToggled{}, colors));
    // The picked index is cast straight to ClipboardMode, so the options must stand in the order
    // of the enum's values, counted from zero. Their spelling must also agree with
    // clipboard_mode_name, or the current mode would not match an entry.
    page.push_back(
        choice_row("Clipboard after",
                   el::PickList{.options = {"keep", "replace"},
                                .selected = std::string(clipboard_mode_name(config.clipboard)),
                                .on_select = [](size_t index) -> Message {
                                    return msg::ClipboardPicked{static_cast<ClipboardMode>(index)};
                                },
                                .open_background = colors.raised,
                                .open_border = colors.border},
                   colors));
    page.push_back(field_row(
        "Try a phrase",
        field(state.try_phrase, "type a phrase", Length::fill(),
              [](std::string text) -> Message { return msg::TryPhraseEdited{std::move(text)}; }),
        colors));
    // Worked out anew whenever the page is built, so it needs no upkeep when a rule or the phrase
    // changes.
    page.push_back(small(preview_line(state), colors.muted));
    page.push_back(suggestion_panel(state, colors));
    page.push_back(divider(colors));

    // One row of the table that drives the five like sections. The pointers refer to string
    // literals, which last as long as the program; the pairs are copies made for this call.
    struct Generic {
        const char* title;
        const char* caption;
        RuleList list;
        Pairs pairs;
        const char* left;
        const char* right;
        bool two;
        const char* add;
    };
    // The two strings after the pairs are placeholders for empty fields, not values that a new
    // rule starts with. Fillers have no right-hand side, hence the empty string and false.
    Generic generic[] = {
        {"Fillers", "Removed as whole words while cleanup is on.", RuleList::Fillers,
         pairs_of(config.fillers), "um", "", false, "Add filler"},
        {"Spoken punctuation",
         "Commas split alternatives; the right field is inserted as written. A trailing space "
         "counts, and \\n is a line break.",
         RuleList::Punctuation, pairs_of(config.punctuation), "comma", ", ", true,
         "Add punctuation"},
        {"Spoken formatting",
         "Addresses: what to say, and what it becomes. Commas separate alternatives; the right "
         "field is inserted as written.",
         RuleList::FormattingRules, pairs_of(config.formatting_rules), "at sign", "@", true,
         "Add formatting"},
        {"Voice commands",
         "Said as the whole utterance. Commas separate alternatives; the action is discard or "
         "quit, taken as written.",
         RuleList::CommandRules, pairs_of(config.command_rules), "scratch that", "discard", true,
         "Add command"},
        {"Trailing shapes",
         "Said at the end of an utterance. A comma offers alternatives; the action is bullets or "
         "one line, taken as written.",
         RuleList::ShapeRules, pairs_of(config.shape_rules), "as a list", "bullets", true,
         "Add shape"},
    };
    // The same g.list goes to the rows and to the add button, so an added row and the edits to it
    // address one list.
    for (Generic& g : generic) {
        section(page, g.title, g.caption,
                rule_rows(g.list, g.pairs, g.left, g.right, g.two, colors),
                small_button(g.add, g.list, colors), colors);
        page.push_back(divider(colors));
    }
    // Member pointers and makers must agree in order: trigger with SnippetTriggerEdited, text with
    // SnippetTextEdited. Swapping one pair alone would send what is typed in one field to the
    // other half of the snippet.
    section(page, "Snippets",
            "Whole utterance for the trigger, then the text replaces it. A comma separates "
            "triggers; the text goes in as written.",
            keyed_rows(
                config.snippets, &Snippet::trigger, &Snippet::text, "trigger", "becomes this",
                [](std::string text, size_t i) -> Message {
                    return msg::SnippetTriggerEdited{std::move(text), i};
                },
                [](std::string text, size_t i) -> Message {
                    return msg::SnippetTextEdited{std::move(text), i};
                },
                [](size_t i) -> Message { return msg::SnippetRemoved{i}; }, colors),
            pill_action("Add snippet", msg::SnippetAdded{}, colors), colors);
    page.push_back(divider(colors));
    // Same pairing rule as for snippets, with from on the left and to on the right.
    section(page, "Replacements",
            "Whole words, case-insensitive, applied last. A comma splits the heard side; the right "
            "field is inserted as written.",
            keyed_rows(
                config.replacements, &Replacement::from, &Replacement::to, "heard", "written",
                [](std::string text, size_t i) -> Message {
                    return msg::ReplacementFromEdited{std::move(text), i};
                },
                [](std::string text, size_t i) -> Message {
                    return msg::ReplacementToEdited{std::move(text), i};
                },
                [](size_t i) -> Message { return msg::ReplacementRemoved{i}; }, colors),
            pill_action("Add replacement", msg::ReplacementAdded{}, colors), colors);
    return el::Column{.children = std::move(page), .spacing = 8, .width = Length::fill()};
}

}  // namespace parlow::settings
