#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "settings/core/proposal.hpp"
#include "settings/core/tab.hpp"

// Every event of the settings window as one value: user actions, the timer
// beat and the answers of background jobs.
namespace parlow::settings {

// One of the five generic rule lists of the configuration.
enum class RuleList { Fillers, Punctuation, FormattingRules, CommandRules, ShapeRules };

// What a suggestion run gives: the proposals, or why there are none.
using SuggestionOutcome = std::expected<std::vector<Proposal>, std::string>;
// What a release check gives: a newer version (nothing when up to date), or why it failed.
using ReleaseOutcome = std::expected<std::optional<std::string>, std::string>;

namespace msg {

struct TabSelected {
    Tab tab;
};
struct DeviceSelected {
    std::string name;
};
struct PasteSelected {
    PasteMode mode;
};
struct HotkeyEdited {
    std::string text;
};
struct StreamHotkeyEdited {
    std::string text;
};
struct StreamSecondsPicked {
    std::string label;
};
struct SegmentSecondsPicked {
    std::string label;
};
struct StreamOnlineToggled {};
struct AppearancePicked {
    Appearance appearance;
};
struct ChunkSecondsPicked {
    std::string label;
};
struct TonesToggled {};
struct HistoryToggled {};
struct TrailingSpaceToggled {};
struct CleanupToggled {};
struct FormattingToggled {};
struct PunctuationCommandsToggled {};
struct CommandsToggled {};
struct ClipboardPicked {
    ClipboardMode mode;
};
struct TryPhraseEdited {
    std::string text;
};
struct HistorySearchEdited {
    std::string text;
};
struct RuleEdited {
    std::string text;
    size_t index;
    bool right_side;
    RuleList list;
};
struct RuleAdded {
    RuleList list;
};
struct RuleRemoved {
    size_t index;
    RuleList list;
};
struct SnippetTriggerEdited {
    std::string text;
    size_t index;
};
struct SnippetTextEdited {
    std::string text;
    size_t index;
};
struct SnippetAdded {};
struct SnippetRemoved {
    size_t index;
};
struct ReplacementFromEdited {
    std::string text;
    size_t index;
};
struct ReplacementToEdited {
    std::string text;
    size_t index;
};
struct ReplacementAdded {};
struct ReplacementRemoved {
    size_t index;
};
struct SuggestRules {};
struct SuggestionsArrived {
    SuggestionOutcome outcome;
};
struct SuggestionAccepted {
    size_t index;
};
struct SuggestionDismissed {
    size_t index;
};
struct CheckForUpdates {};
struct UpdateChecked {
    ReleaseOutcome outcome;
};
struct RefreshHistory {};
struct Tick {};
struct FocusNext {};
struct FocusPrevious {};
struct CopyEntry {
    size_t index;
};
struct ClearHistory {};
struct Save {};

}  // namespace msg

using Message =
    std::variant<msg::TabSelected, msg::DeviceSelected, msg::PasteSelected, msg::HotkeyEdited,
                 msg::StreamHotkeyEdited, msg::StreamSecondsPicked, msg::SegmentSecondsPicked,
                 msg::StreamOnlineToggled, msg::AppearancePicked, msg::ChunkSecondsPicked,
                 msg::TonesToggled, msg::HistoryToggled, msg::TrailingSpaceToggled,
                 msg::CleanupToggled, msg::FormattingToggled, msg::PunctuationCommandsToggled,
                 msg::CommandsToggled, msg::ClipboardPicked, msg::TryPhraseEdited,
                 msg::HistorySearchEdited, msg::RuleEdited, msg::RuleAdded, msg::RuleRemoved,
                 msg::SnippetTriggerEdited, msg::SnippetTextEdited, msg::SnippetAdded,
                 msg::SnippetRemoved, msg::ReplacementFromEdited, msg::ReplacementToEdited,
                 msg::ReplacementAdded, msg::ReplacementRemoved, msg::SuggestRules,
                 msg::SuggestionsArrived, msg::SuggestionAccepted, msg::SuggestionDismissed,
                 msg::CheckForUpdates, msg::UpdateChecked, msg::RefreshHistory, msg::Tick,
                 msg::FocusNext, msg::FocusPrevious, msg::CopyEntry, msg::ClearHistory, msg::Save>;

}  // namespace parlow::settings
