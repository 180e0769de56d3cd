#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/core/messages.hpp"
#include "settings/core/window_state.hpp"
#include "settings/views/element.hpp"
#include "settings/views/theme.hpp"

// The settings window's views: pure functions of the State and the colour
// set that return the element tree of the window, its pages and its pieces.
namespace parlow::settings {

inline constexpr char32_t kGlyphCheck = 0xF633;  // "check-lg"
inline constexpr char32_t kGlyphX = 0xF62A;      // "x"
inline constexpr float kButtonHeight = 30.8f;
inline constexpr float kHeaderMark = 67;

// The whole window; `system_dark` is the desktop's preference, which System follows.
Element view_window(const State& state, bool system_dark);

Element view_settings_page(const State& state, const UiColors& colors);
Element view_rules_page(const State& state, const UiColors& colors);
Element view_history_page(const State& state, const UiColors& colors);

// Shared pieces.
Element check_row(std::string title, std::string caption, bool checked,
                  std::optional<Message> message, const UiColors& colors);
Element field_row(std::string label, Element field, const UiColors& colors);
Element choice_row(std::string label, Element choice, const UiColors& colors);
Element divider(const UiColors& colors);
Element icon(char32_t code_point, Color color);
el::Button label_button(std::string label);
Element small_button(std::string label, RuleList list, const UiColors& colors);
Element tab_button(std::string label, Tab tab, Tab current, const UiColors& colors);

// A key press as the window's keyboard subscription sees it.
struct KeyPress {
    std::string named;  // "Tab", or empty for any other key
    bool shift = false;
};

// Tab moves the focus forward, Shift+Tab back; nothing else is handled.
std::optional<Message> focus_keys(const KeyPress& key);

// What "Try a phrase" shows for the phrase under the edited rules.
std::string preview_line(const State& state);

// The Dictation page's model line.
std::string model_line(const State& state);

// The selected one of `labels` for a configured number of seconds.
std::string selected_seconds(const std::vector<std::string>& labels, float value,
                             std::string_view fallback);

// A history row's time as the user's clock shows it ("2027-01-02 13:28").
std::string local_time_text(uint64_t seconds);

// The History page's count: "1 entry", "2 entries".
std::string entry_count_text(size_t count);

// The host the release check talks to, as the Dictation page names it.
std::string release_site_line();

}  // namespace parlow::settings
