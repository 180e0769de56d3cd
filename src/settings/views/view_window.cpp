/*
 * Builds the settings window as one element tree from a State that it reads and leaves unchanged.
 * view_window picks the colour set once and hands it down to the header, the tab row and the page
 * of the current tab; the history page is built here, the settings and rules pages by their own
 * views. User input travels the other way: controls carry a message, or a callback that makes one,
 * and the State changes elsewhere. Callbacks capture by value or not at all, so they stay valid
 * after the call that built them.
 */
#include <ctime>
#include <memory>

#include "config/log.hpp"
#include "core/unicode.hpp"
#include "settings/core/update.hpp"
#include "settings/views/header_mark.hpp"
#include "settings/views/views.hpp"

namespace parlow::settings {
namespace {

// Sets only size and colour; font and wrapping stay at the defaults of el::Text, so a text that
// must not wrap is built in full instead.
Element line(std::string text, float size, Color color) {
    return el::Text{.content = std::move(text), .size = size, .color = color};
}

Element header(const State& state, const UiColors& colors) {
    Elements titles;
    titles.push_back(el::Text{.content = "Parlow Voice",
                              .size = 24,
                              .color = colors.text,
                              .font = el::Font::Bold,
                              .wrap = false});
    // The line under the name wraps in a narrow window rather than push the name out.
    titles.push_back(el::Text{
        .content = "HIPAA Inspired, Private Offline Dictation", .size = 12, .color = colors.muted});
    Elements row;
    row.push_back(
        el::Image{.image = header_mark_image(), .width = kHeaderMark, .height = kHeaderMark});
    row.push_back(el::Column{.children = std::move(titles), .spacing = 2});
    // The filling space takes up the spare width and so pushes the theme list to the right edge.
    row.push_back(el::Space{.width = Length::fill()});
    // The picked index is cast straight to Appearance, so the options must stand in the order of
    // the enum's values. The selected label is worked out separately, and whatever is neither
    // Light nor Dark shows as "System".
    row.push_back(el::PickList{.options = {"Light", "Dark", "System"},
                               .selected = state.appearance == Appearance::Light  ? "Light"
                                           : state.appearance == Appearance::Dark ? "Dark"
                                                                                  : "System",
                               .on_select = [](size_t index) -> Message {
                                   return msg::AppearancePicked{static_cast<Appearance>(index)};
                               },
                               .open_background = colors.raised,
                               .open_border = colors.border,
                               .name = "Theme"});
    return el::Row{
        .children = std::move(row), .spacing = 6, .width = Length::fill(), .center_y = true};
}

Element tabs(const State& state, const UiColors& colors) {
    Elements row;
    row.push_back(tab_button("Dictation", Tab::Dictation, state.tab, colors));
    row.push_back(tab_button("Text", Tab::Text, state.tab, colors));
    row.push_back(tab_button("History", Tab::History, state.tab, colors));
    return el::Row{.children = std::move(row), .spacing = 2};
}

Element page(const State& state, const UiColors& colors) {
    // No default case, so a compiler that checks enum switches can report a Tab added without a
    // page.
    switch (state.tab) {
        case Tab::Dictation:
            return view_settings_page(state, colors);
        case Tab::Text:
            return view_rules_page(state, colors);
        case Tab::History:
            return view_history_page(state, colors);
    }
    // Reached only by a value outside the three cases; it still gives a usable page.
    return view_settings_page(state, colors);
}

// Vertical padding is zero because the fixed height alone decides how tall the button is.
el::Button toolbar_button(std::string label, ButtonStyle style, Message message) {
    return el::Button{.content = boxed(el::Text{.content = std::move(label), .wrap = false}),
                      .padding = Padding::vh(0, 12),
                      .height = kButtonHeight,
                      .style = std::move(style),
                      .on_press = std::move(message)};
}

Element history_off(const UiColors& colors) {
    Elements column;
    column.push_back(line("History is off.", 14, colors.text));
    column.push_back(
        line("Turn on \u201cKeep history\u201d in Settings and every delivered transcript "
             "is stored on this machine so it can be reviewed here. Nothing is sent "
             "anywhere.",
             13, colors.muted));
    el::Button open = label_button("Open settings");
    open.padding = Padding::vh(0, 14);
    open.style = style::Soft{};
    // The "Settings" named in the text is the Dictation tab, which shows the settings page.
    open.on_press = msg::TabSelected{Tab::Dictation};
    column.push_back(std::move(open));
    return el::Column{.children = std::move(column), .spacing = 12, .width = Length::fill()};
}

// `index` is the row's place in state.history_rows, not in the filtered list: CopyEntry carries it
// back to say which entry was meant.
Element entry_card(const HistoryRow& row, size_t index, bool copied, const UiColors& colors) {
    std::string when = local_time_text(row.time);
    Elements texts;
    // Copied here, not moved, because the same text is moved into the accessibility description at
    // the end.
    texts.push_back(line(when, 11, colors.muted));
    texts.push_back(el::Text{.content = row.text, .size = 13, .color = colors.text});
    el::Button copy{.content = boxed(
                        el::Text{.content = copied ? "Copied" : "Copy", .size = 13, .wrap = false}),
                    .padding = Padding::vh(0, 12),
                    .height = kButtonHeight,
                    .style = style::Soft{},
                    .on_press = msg::CopyEntry{index}};
    Elements row_children;
    row_children.push_back(
        el::Column{.children = std::move(texts), .spacing = 2, .width = Length::fill()});
    row_children.push_back(std::move(copy));
    return el::Container{
        .child = boxed(el::Row{.children = std::move(row_children),
                               .spacing = 12,
                               .width = Length::fill(),
                               .center_y = true}),
        .padding = Padding::vh(6, 8),
        .width = Length::fill(),
        .look = card_style(colors),
        .access = {.role = el::Role::ListItem, .name = row.text, .description = std::move(when)}};
}

}  // namespace

std::string local_time_text(uint64_t seconds) {
    auto time = static_cast<time_t>(seconds);
    tm local{};
    // A time that cannot be broken down into local fields is shown in UTC rather than dropped.
    if (localtime_r(&time, &local) == nullptr) {
        return format_utc_time(seconds);
    }
    // A four-digit year needs 16 characters and the terminator. strftime returns the length
    // without the terminator, which is what the string constructor takes.
    char text[32];
    size_t length = strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, length);
}

// Only exactly one is singular, so zero gives "0 entries".
std::string entry_count_text(size_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

Element view_history_page(const State& state, const UiColors& colors) {
    // Tested before the rows are looked at: with history off, rows still held in the State are not
    // shown.
    if (!state.config.history) {
        return history_off(colors);
    }
    // Both sides of the comparison are lowercased, and outer blanks are dropped: " Cat " becomes
    // "cat" and also finds "Concatenate".
    std::string query = lowercase(trim(state.history_search));
    Elements toolbar;
    // Counts all rows, not the matches: 40 rows with 3 matches still read "40 entries".
    toolbar.push_back(el::Text{.content = entry_count_text(state.history_rows.size()),
                               .size = 12,
                               .color = colors.muted,
                               .wrap = false});
    toolbar.push_back(el::Space{.width = Length::fill()});
    toolbar.push_back(toolbar_button("Refresh", style::Soft{}, msg::RefreshHistory{}));
    toolbar.push_back(toolbar_button(
        "Clear history", style::Filled{colors.danger, colors.on_danger}, msg::ClearHistory{}));

    Elements list;
    if (state.history_rows.empty()) {
        list.push_back(
            line("Nothing dictated yet, or everything is older than the retention window.", 13,
                 colors.muted));
    } else {
        // Newest first; the cards are built only as they scroll into view.
        auto rows = std::make_shared<const std::vector<HistoryRow>>(state.history_rows);
        // Holds indexes into `rows`, so filtering copies no transcript and each card keeps its
        // original index.
        std::vector<size_t> shown;
        // Tests before it decrements, so the unsigned index never wraps: three rows give 2, 1, 0.
        for (size_t i = rows->size(); i-- > 0;) {
            if (query.empty() || lowercase((*rows)[i].text).find(query) != std::string::npos) {
                shown.push_back(i);
            }
        }
        if (shown.empty()) {
            list.push_back(line("No entry contains that.", 13, colors.muted));
        } else {
            // Taken before `shown` is moved into the callback below.
            size_t count = shown.size();
            // The callback runs after this function has returned, so it shares ownership of the
            // row snapshot and holds its own indexes and colours. `at` counts visible cards: with
            // matches 7, 4 and 1, card 1 is row 4.
            list.push_back(el::LazyColumn{
                .count = count,
                .spacing = 6,
                .item = [rows, shown = std::move(shown), copied = state.copied,
                         colors](size_t at) -> Element {
                    size_t index = shown[at];
                    return entry_card((*rows)[index], index, copied == index, colors);
                }});
        }
    }

    Elements page_children;
    page_children.push_back(el::Row{
        .children = std::move(toolbar), .spacing = 6, .width = Length::fill(), .center_y = true});
    // Shows the raw search text, not the trimmed query; otherwise a space typed between two words
    // would vanish at once.
    page_children.push_back(el::TextInput{.value = state.history_search,
                                          .placeholder = "search the transcripts",
                                          .on_input = [](std::string text) -> Message {
                                              return msg::HistorySearchEdited{std::move(text)};
                                          }});
    page_children.push_back(
        el::Column{.children = std::move(list), .spacing = 6, .width = Length::fill()});
    return el::Column{.children = std::move(page_children), .spacing = 8, .width = Length::fill()};
}

Element view_window(const State& state, bool system_dark) {
    UiColors colors = ui_colors(state.appearance, system_dark);
    Elements body;
    body.push_back(header(state, colors));
    body.push_back(tabs(state, colors));
    body.push_back(page(state, colors));
    // Independent of the saved banner: when both are set, the notice comes first.
    if (state.notice) {
        body.push_back(line(*state.notice, 13, colors.danger));
    }
    if (state.saved) {
        body.push_back(line(std::string(kSavedBanner), 13, colors.success));
    }
    el::Container frame{.child = boxed(el::Column{
                            .children = std::move(body), .spacing = 12, .width = Length::fill()}),
                        .padding = Padding::all(24),
                        .width = Length::fill()};
    // The scroll area wraps the header and tabs too, so they move with the page. The background
    // sits on the outer container, which fills the window even when the content is short.
    return el::Container{.child = boxed(el::Scroll{.child = boxed(std::move(frame))}),
                         .width = Length::fill(),
                         .height = Length::fill(),
                         .look = fill_style(colors.bg)};
}

}  // namespace parlow::settings
