/*
 * Turns one Message at a time into changes to the window's State and returns what the event loop
 * should do next. The handlers in `update` edit `state.config` in place, while
 * `state.saved_config` stays as the baseline until a save or a reread replaces it. Long-running
 * work is handed back as a Job, and its outcome comes in later as another message. `save` is where
 * edits reach config.toml: it checks them, writes the changes since the baseline and takes in what
 * was changed in the file meanwhile. Rows are addressed by index, and an index past the end is
 * ignored.
 */
#include "settings/core/update.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "config/log.hpp"
#include "config/paths.hpp"
#include "core/overloaded.hpp"
#include "core/quote.hpp"
#include "core/unicode.hpp"
#include "settings/core/config_rewrite.hpp"
#include "settings/core/page_request.hpp"
#include "transcript/chord.hpp"

namespace parlow::settings {
namespace {

// Erases one row. An index at or past the end leaves the list alone, because erasing there would
// be undefined behaviour: with three rows, index 2 removes the last and index 3 does nothing.
template <class T>
void remove_at(std::vector<T>& rows, size_t index) {
    if (index < rows.size()) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

// Replaces one member of one row, chosen by a member pointer, so that both sides of snippets and
// replacements share a single bounds check.
template <class Row, class Field>
void set_field(std::vector<Row>& rows, size_t index, Field Row::*field, std::string text) {
    if (index < rows.size()) {
        rows[index].*field = std::move(text);
    }
}

// Calls `apply` with the vector that `list` names.
template <class Apply>
void with_list(Config& config, RuleList list, Apply&& apply) {
    // `apply` is compiled against all of these lists, so it must accept a vector of any of their
    // row types, plain strings included.
    switch (list) {
        case RuleList::Fillers:
            apply(config.fillers);
            return;
        case RuleList::Punctuation:
            apply(config.punctuation);
            return;
        case RuleList::FormattingRules:
            apply(config.formatting_rules);
            return;
        case RuleList::CommandRules:
            apply(config.command_rules);
            return;
        case RuleList::ShapeRules:
            apply(config.shape_rules);
            return;
    }
}

// The rule editor's fields take "\n" typed as two characters for a line break.
std::string with_line_breaks(std::string_view text) {
    std::string out;
    // Each typed pair shrinks to one character and nothing grows, so the input's length is enough
    // room.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound on i + 1 keeps a lone backslash at the end as typed. The four characters
        // `a\nb` come out as three, while a backslash before any other character is copied
        // unchanged.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Stores an edited rule field in whichever list the message names. The line breaks are converted
// first, so the row holds real ones and not the two typed characters.
void edit_rule(Config& config, msg::RuleEdited& edit) {
    std::string text = with_line_breaks(edit.text);
    with_list(config, edit.list, [&]<class Row>(std::vector<Row>& rows) {
        if (edit.index >= rows.size()) {
            return;
        }
        // The lambda is instantiated for each row type, and the types have different members, so
        // the choice must be made at compile time. A plain string row has one field and ignores
        // `right_side`; the others put the left side in `say` and the right side in `becomes` or
        // `action`.
        if constexpr (std::is_same_v<Row, std::string>) {
            rows[edit.index] = std::move(text);
        } else if constexpr (std::is_same_v<Row, SpokenRule>) {
            (edit.right_side ? rows[edit.index].becomes : rows[edit.index].say) = std::move(text);
        } else {
            (edit.right_side ? rows[edit.index].action : rows[edit.index].say) = std::move(text);
        }
    });
}

// Appends a row with a blank key. It stays in the window's list to be typed into, but
// `without_blank_rows` keeps it out of the file until the key is filled in.
void add_rule(Config& config, RuleList list) {
    switch (list) {
        case RuleList::Fillers:
            config.fillers.emplace_back();
            return;
        case RuleList::Punctuation:
            config.punctuation.push_back({});
            return;
        case RuleList::FormattingRules:
            config.formatting_rules.push_back({});
            return;
        case RuleList::CommandRules:
            // The preset action is one that `unknown_command_action` accepts, so a new command
            // needs only its phrase before it can be saved.
            config.command_rules.push_back({"", "discard"});
            return;
        case RuleList::ShapeRules:
            config.shape_rules.push_back({"", "bullets"});
            return;
    }
}

// A label that does not read as a number leaves the setting at its former value.
void pick_seconds(float& field, std::string_view label) {
    if (auto seconds = label_seconds(label)) {
        field = *seconds;
    }
}

// Keeps the last chord that parsed; the field always shows what was typed.
void edit_hotkey(std::string& field_text, std::string& setting, std::optional<std::string>& error,
                 std::string typed) {
    // This has to be a copy, since `typed` is still parsed below and then moved into the setting.
    field_text = typed;
    if (auto chord = parse_chord(typed); chord) {
        setting = std::move(typed);
        error.reset();
    } else {
        // `setting` is left at the older chord here, so it can differ from the field. `save`
        // refuses to write while this error is set.
        error = chord.error().outermost();
    }
}

// Appends the proposal as a new row unless its key is already taken, and tells whether it did. The
// member pointers say which fields of the row are key and value, so snippets and replacements
// share the code.
template <class Row>
bool adopt(std::vector<Row>& rows, std::string Row::*key, std::string Row::*value,
           Proposal proposal) {
    for (const Row& row : rows) {
        // Only the key is compared, so an existing "Sig" blocks a proposed "sig" even when their
        // values differ. The existing row is kept unchanged.
        if (equal_ignoring_ascii_case(row.*key, proposal.say)) {
            return false;
        }
    }
    Row row;
    row.*key = std::move(proposal.say);
    row.*value = std::move(proposal.becomes);
    rows.push_back(std::move(row));
    return true;
}

// Takes a proposal off the list and puts it among the snippets or replacements of the edited
// config. Nothing reaches the file until Save.
void accept_proposal(State& state, size_t index) {
    if (index >= state.proposals.size()) {
        return;
    }
    // The proposal is moved out before its slot is erased, as it is still needed below. It leaves
    // the list even when it turns out to be a known rule, and the notice tells the two cases
    // apart.
    Proposal proposal = std::move(state.proposals[index]);
    remove_at(state.proposals, index);
    bool added =
        proposal.kind == ProposalKind::Snippet
            ? adopt(state.config.snippets, &Snippet::trigger, &Snippet::text, std::move(proposal))
            : adopt(state.config.replacements, &Replacement::from, &Replacement::to,
                    std::move(proposal));
    state.suggestion_notice = std::string(added ? kProposalAdded : kProposalKnown);
}

// Ends a release check. Status and error are set so that only one of them is present, whichever
// way the check went.
void update_checked(State& state, ReleaseOutcome outcome, const Services& services) {
    state.checking_update = false;
    if (!outcome) {
        state.update_status.reset();
        state.update_error = std::move(outcome.error());
        return;
    }
    state.update_status = services.update_status_text(*outcome);
    state.update_error.reset();
    // `outcome` has two layers: the check itself may fail, handled above, and a successful check
    // may still hold no newer release. The download page opens only when there is one.
    if (*outcome) {
        if (auto opened = services.open_download_page(); !opened) {
            // A page that fails to open is only logged, because the check succeeded and its status
            // line still holds.
            write_error_log("settings: " + opened.error().format_line());
        }
    }
}

// Marks the row as copied only once the clipboard call has succeeded. `update` clears the mark at
// the start of the next message, so it belongs to the latest action alone.
void copy_entry(State& state, size_t index, const Services& services) {
    if (index >= state.history_rows.size()) {
        return;
    }
    if (auto copied = services.set_clipboard_text(state.history_rows[index].text); copied) {
        state.copied = index;
    } else {
        state.notice = "could not copy: " + copied.error().outermost();
    }
}

// Through the history's lock, so that a prune running meanwhile cannot bring
// the rows back; a killed prune's copy goes too.
void clear_history(State& state) {
    // The qualified name is needed: a plain `clear_history` would find this function and hide the
    // outer one. On failure the rows stay on show, since they may still be on disk.
    if (auto cleared = parlow::clear_history(); !cleared) {
        state.notice = cleared.error().outermost();
        return;
    }
    state.history_rows.clear();
    state.notice.reset();
}

// Refreshes what can change from outside the window. The tab moves only when a page was requested;
// otherwise the user's choice stays.
void tick(State& state) {
    if (auto page = read_settings_request()) {
        state.tab = *page;
    }
    state.model_status = model_status();
    state.download_progress = read_download_progress();
}

// After a failed start-up read the window holds defaults, which must not
// replace the user's file. The file is read again; either way nothing is
// saved this time, and when it now reads, its own settings are shown.
void read_config_again(State& state) {
    auto config = load_config();
    // On failure `config_unread` stays set, so the next Save comes here again instead of writing
    // defaults.
    if (!config) {
        state.notice = std::string(kUnreadConfigNotice) + config.error().outermost();
        return;
    }
    // This replaces whatever was edited on top of the defaults. The baseline must be copied after
    // it, and the hotkey fields and history rows are derived from the new config, so they follow.
    state.config = std::move(*config);
    state.saved_config = state.config;
    state.config_unread = false;
    show_hotkeys(state);
    state.history_rows = shown_history(state.config);
    state.notice = std::string(kConfigReadAgain);
}

// Whitespace alone counts as blank, both for dropping rows on save and for the command check.
bool blank(std::string_view text) {
    return trim(text).empty();
}

// A voice command whose action the pipeline does not know would do nothing
// when said; the first such row, or nothing.
std::optional<std::string> unknown_command_action(const Config& config) {
    for (const auto& rule : config.command_rules) {
        std::string action = lowercase(trim(rule.action));
        // Case and surrounding spaces are forgiven, so " Discard " passes. A row with a blank
        // phrase is skipped because it is not saved anyway, but a phrase with an empty action is
        // reported.
        if (!blank(rule.say) && action != "discard" && action != "quit") {
            return fmt::format("Voice commands: the action {} of {} is neither discard nor quit",
                               quote_excerpt(trim(rule.action)), quote_excerpt(trim(rule.say)));
        }
    }
    return std::nullopt;
}

// Runs its checks in order and stops at the first failure with a notice, before anything is
// written. State is marked as saved only after `save_changes` succeeds, so a failed attempt keeps
// the edits and the old baseline for another try.
void save(State& state) {
    if (auto unknown = unknown_command_action(state.config)) {
        state.notice = std::move(*unknown);
        return;
    }
    // The config still holds the last chord that parsed, so saving now would quietly write
    // something other than what the field shows.
    if (state.hotkey_error) {
        state.notice = "Hotkey: " + *state.hotkey_error;
        return;
    }
    if (state.stream_hotkey_error) {
        state.notice = "Streaming hotkey: " + *state.stream_hotkey_error;
        return;
    }
    // With defaults in the window there is no true baseline to compare with, so this Save only
    // rereads the file.
    if (state.config_unread) {
        read_config_again(state);
        return;
    }
    auto path = config_path();
    if (!path) {
        state.notice = path.error().outermost();
        return;
    }
    // A bare file name has no parent, and then there is no folder to create.
    if (path->has_parent_path()) {
        if (auto made = create_private_dir(path->parent_path(), Privacy::NoOtherWriters); !made) {
            state.notice = "could not save " + display(*path) + ": could not create the folder " +
                           display(path->parent_path()) + ": " + made.error().chain().back();
            return;
        }
    }
    // The blank rows are removed from a copy, so they can still be filled in after saving.
    auto saved = save_changes(*path, state.saved_config, without_blank_rows(state.config));
    if (!saved) {
        state.notice = saved.error().outermost();
        return;
    }
    state.saved = true;
    state.notice.reset();
    // When the file still held the baseline, nobody else changed it, and the window's config needs
    // no merge. Only the baseline moves on to what was written.
    if (same_settings(saved->disk, state.saved_config)) {
        state.saved_config = std::move(saved->written);
        return;
    }
    // The window's own lists keep their blank rows; everything it did not
    // change now shows what the file held.
    Config shown = merge_changes(state.saved_config, state.config, saved->disk);
    // Compared before `state.config` is overwritten, since afterwards both sides would be equal.
    // The history is reread only if the merge changed whether it is kept or for how many days.
    bool history_moved =
        shown.history != state.config.history || shown.history_days != state.config.history_days;
    state.config = std::move(shown);
    state.saved_config = std::move(saved->written);
    // The merge may have brought in other hotkeys, and the text fields are separate copies that
    // would otherwise show the old ones.
    show_hotkeys(state);
    if (history_moved) {
        state.history_rows = shown_history(state.config);
    }
    state.notice = std::string(kConfigChangedMeanwhile);
}

// `key` picks the text that decides. A row with a key but an empty value is kept.
template <class Row, class Key>
void drop_blank(std::vector<Row>& rows, Key key) {
    std::erase_if(rows, [&](const Row& row) { return blank(key(row)); });
}

}  // namespace

// Strips the unit and requires the rest to be a number in full: "1.5 s" gives 1.5, while "1.5 sec"
// keeps its tail and gives nothing. `from_chars` ignores the locale, so the decimal sign is a
// point everywhere.
std::optional<float> label_seconds(std::string_view label) {
    while (label.ends_with(" s")) {
        label.remove_suffix(2);
    }
    float value = 0;
    auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), value);
    // `end` must reach the end of the label, because `from_chars` also succeeds when only a
    // leading part is a number.
    if (ec != std::errc() || end != label.data() + label.size() || label.empty()) {
        return std::nullopt;
    }
    return value;
}

// Takes the config by value, so the caller's rows are untouched.
Config without_blank_rows(Config config) {
    drop_blank(config.fillers,
               [](const std::string& filler) -> const std::string& { return filler; });
    auto say = [](const auto& row) -> const std::string& { return row.say; };
    drop_blank(config.punctuation, say);
    drop_blank(config.formatting_rules, say);
    drop_blank(config.command_rules, say);
    drop_blank(config.shape_rules, say);
    drop_blank(config.snippets,
               [](const Snippet& row) -> const std::string& { return row.trigger; });
    drop_blank(config.replacements,
               [](const Replacement& row) -> const std::string& { return row.from; });
    return config;
}

// Freshly added blank rows do not count as changes. The hotkey texts are compared separately,
// because a chord that does not parse never reaches `config` and would go unnoticed.
bool has_unsaved_changes(const State& state) {
    return !same_settings(without_blank_rows(state.config), state.saved_config) ||
           state.hotkey_text != state.saved_config.hotkey ||
           state.stream_hotkey_text != state.saved_config.stream_hotkey;
}

// `message` is taken by value so that the handlers can move its strings and results into the
// state. An empty return value is the monostate, meaning there is nothing further to do.
Task update(State& state, Message message, const Services& services) {
    state.copied.reset();
    // Moving the focus is no edit, so it leaves the saved mark in place. Save is exempt as well,
    // since `save` sets the mark itself.
    if (!std::holds_alternative<msg::FocusNext>(message) &&
        !std::holds_alternative<msg::FocusPrevious>(message) &&
        !std::holds_alternative<msg::Save>(message)) {
        state.saved = false;
    }
    Config& config = state.config;
    return std::visit(
        Overloaded{
            [&](msg::TabSelected& m) -> Task {
                state.tab = m.tab;
                return {};
            },
            [&](msg::DeviceSelected& m) -> Task {
                // The system default is stored as no device, so the label shown in the list does
                // not end up as a device name in the config.
                if (m.name == kSystemDefaultDevice) {
                    config.device.reset();
                } else {
                    config.device = std::move(m.name);
                }
                return {};
            },
            [&](msg::PasteSelected& m) -> Task {
                config.paste = m.mode;
                return {};
            },
            [&](msg::HotkeyEdited& m) -> Task {
                edit_hotkey(state.hotkey_text, config.hotkey, state.hotkey_error,
                            std::move(m.text));
                return {};
            },
            [&](msg::StreamHotkeyEdited& m) -> Task {
                edit_hotkey(state.stream_hotkey_text, config.stream_hotkey,
                            state.stream_hotkey_error, std::move(m.text));
                return {};
            },
            [&](msg::StreamSecondsPicked& m) -> Task {
                pick_seconds(config.stream_seconds, m.label);
                return {};
            },
            [&](msg::SegmentSecondsPicked& m) -> Task {
                pick_seconds(config.stream_segment_seconds, m.label);
                return {};
            },
            [&](msg::StreamOnlineToggled&) -> Task {
                config.stream_online = !config.stream_online;
                return {};
            },
            [&](msg::AppearancePicked& m) -> Task {
                state.appearance = m.appearance;
                return {};
            },
            [&](msg::ChunkSecondsPicked& m) -> Task {
                pick_seconds(config.chunk_seconds, m.label);
                return {};
            },
            [&](msg::TonesToggled&) -> Task {
                config.tones = !config.tones;
                return {};
            },
            [&](msg::HistoryToggled&) -> Task {
                config.history = !config.history;
                // Reread at once so that the list follows the switch: turned off, `shown_history`
                // gives no rows. The setting itself still waits for Save.
                state.history_rows = shown_history(config);
                return {};
            },
            [&](msg::TrailingSpaceToggled&) -> Task {
                config.trailing_space = !config.trailing_space;
                return {};
            },
            [&](msg::CleanupToggled&) -> Task {
                config.cleanup = !config.cleanup;
                return {};
            },
            [&](msg::FormattingToggled&) -> Task {
                config.formatting = !config.formatting;
                return {};
            },
            [&](msg::PunctuationCommandsToggled&) -> Task {
                config.punctuation_commands = !config.punctuation_commands;
                return {};
            },
            [&](msg::CommandsToggled&) -> Task {
                config.commands = !config.commands;
                return {};
            },
            [&](msg::ClipboardPicked& m) -> Task {
                config.clipboard = m.mode;
                return {};
            },
            [&](msg::TryPhraseEdited& m) -> Task {
                state.try_phrase = std::move(m.text);
                return {};
            },
            [&](msg::HistorySearchEdited& m) -> Task {
                state.history_search = std::move(m.text);
                return {};
            },
            [&](msg::RuleEdited& m) -> Task {
                edit_rule(config, m);
                return {};
            },
            [&](msg::RuleAdded& m) -> Task {
                add_rule(config, m.list);
                return {};
            },
            [&](msg::RuleRemoved& m) -> Task {
                with_list(config, m.list, [&](auto& rows) { remove_at(rows, m.index); });
                return {};
            },
            [&](msg::SnippetTriggerEdited& m) -> Task {
                set_field(config.snippets, m.index, &Snippet::trigger, std::move(m.text));
                return {};
            },
            [&](msg::SnippetTextEdited& m) -> Task {
                set_field(config.snippets, m.index, &Snippet::text, std::move(m.text));
                return {};
            },
            [&](msg::SnippetAdded&) -> Task {
                config.snippets.push_back({});
                return {};
            },
            [&](msg::SnippetRemoved& m) -> Task {
                remove_at(config.snippets, m.index);
                return {};
            },
            [&](msg::ReplacementFromEdited& m) -> Task {
                set_field(config.replacements, m.index, &Replacement::from, std::move(m.text));
                return {};
            },
            [&](msg::ReplacementToEdited& m) -> Task {
                set_field(config.replacements, m.index, &Replacement::to, std::move(m.text));
                return {};
            },
            [&](msg::ReplacementAdded&) -> Task {
                config.replacements.push_back({});
                return {};
            },
            [&](msg::ReplacementRemoved& m) -> Task {
                remove_at(config.replacements, m.index);
                return {};
            },
            [&](msg::SuggestRules&) -> Task {
                // Results of an earlier run are cleared first, so old proposals cannot be accepted
                // while new ones are being found. The job gets the config as edited, unsaved
                // changes included.
                state.suggestion_notice.reset();
                state.suggestion_error.reset();
                state.suggesting = true;
                state.suggestions_done = false;
                state.proposals.clear();
                return Job(SuggestionJob{services.suggest_job, config});
            },
            [&](msg::SuggestionsArrived& m) -> Task {
                state.suggesting = false;
                // Set on failure too: it says that a run has ended, not that it found something.
                state.suggestions_done = true;
                if (m.outcome) {
                    state.proposals = std::move(*m.outcome);
                    state.suggestion_notice.reset();
                    state.suggestion_error.reset();
                } else {
                    state.proposals.clear();
                    state.suggestion_error = std::move(m.outcome.error());
                }
                return {};
            },
            [&](msg::SuggestionAccepted& m) -> Task {
                accept_proposal(state, m.index);
                return {};
            },
            [&](msg::SuggestionDismissed& m) -> Task {
                remove_at(state.proposals, m.index);
                return {};
            },
            [&](msg::CheckForUpdates&) -> Task {
                // Stays set until `update_checked` handles the outcome.
                state.checking_update = true;
                state.update_status.reset();
                state.update_error.reset();
                return Job(ReleaseCheckJob{services.release_check_job});
            },
            [&](msg::UpdateChecked& m) -> Task {
                update_checked(state, std::move(m.outcome), services);
                return {};
            },
            [&](msg::RefreshHistory&) -> Task {
                state.history_rows = shown_history(config);
                return {};
            },
            [&](msg::Tick&) -> Task {
                tick(state);
                return {};
            },
            [&](msg::FocusNext&) -> Task { return FocusMove::Next; },
            [&](msg::FocusPrevious&) -> Task { return FocusMove::Previous; },
            [&](msg::CopyEntry& m) -> Task {
                copy_entry(state, m.index, services);
                return {};
            },
            [&](msg::ClearHistory&) -> Task {
                clear_history(state);
                return {};
            },
            [&](msg::Save&) -> Task {
                save(state);
                return {};
            },
        },
        message);
}

}  // namespace parlow::settings
