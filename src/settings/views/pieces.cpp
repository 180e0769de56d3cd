/*
 * Builds the small parts the settings pages are put together from, as plain Element values:
 * labelled rows, check rows, dividers, icons and buttons. The builders keep no state; what they
 * show comes from their arguments, and a click is only described, by the Message stored in
 * on_press. Strings are moved into the tree, so a text needed twice must be copied before it is
 * moved. The last function turns the Tab key into focus messages for the window.
 */
#include "settings/core/update.hpp"
#include "settings/views/views.hpp"

namespace parlow::settings {
namespace {

// Encodes one code point in one to four bytes: the lead byte tells the length and each following
// byte carries six bits. U+20AC takes the three-byte branch and gives E2 82 AC. The value is not
// checked, so it has to be a valid code point.
std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// A field shares the row with its label; a choice list keeps to its own
// width, and in a narrow window it gives way before its label does.
Element labelled(std::string label, Element control, bool control_fills, const UiColors& colors) {
    // A screen reader names the control by the label beside it.
    if (auto* input = std::get_if<el::TextInput>(&control.node)) {
        // Copied, not moved: the label is still needed for the visible text below.
        input->name = label;
    } else if (auto* pick = std::get_if<el::PickList>(&control.node)) {
        pick->name = label;
    }
    Elements children;
    children.push_back(el::Text{.content = std::move(label),
                                .size = 13,
                                .color = colors.text,
                                .wrap = false,
                                .width = control_fills ? Length::fill() : Length::shrink()});
    // A control that keeps its own width gets a stretching space before it, which pushes it to the
    // right edge. When the control fills, the label fills too and the two divide the row, so no
    // space is needed.
    if (!control_fills) {
        children.push_back(el::Space{.width = Length::fill()});
    }
    children.push_back(std::move(control));
    return el::Row{
        .children = std::move(children), .spacing = 12, .width = Length::fill(), .center_y = true};
}

}  // namespace

// Only the box is a button; the title and caption beside it are plain text and do not react to
// clicks. Without a message the box is drawn but cannot be pressed.
Element check_row(std::string title, std::string caption, bool checked,
                  std::optional<Message> message, const UiColors& colors) {
    // The unchecked box holds an empty space instead of the glyph, so it keeps the same 14 × 14
    // size and the texts do not shift when it is ticked.
    Element mark = checked ? Element(el::Text{.content = utf8_of(kGlyphCheck),
                                              .size = 12,
                                              .color = colors.on_accent,
                                              .font = el::Font::Icons,
                                              .wrap = false,
                                              .line_height_px = 12})
                           : Element(el::Space{.width = Length::fill()});
    el::Container box{.child = boxed(std::move(mark)),
                      .width = Length::fixed(14),
                      .height = Length::fixed(14),
                      // A filled box with a dark tick: the light accent alone
                      // reads too faintly on the light background.
                      .look = check_box_style(checked, colors.accent, colors.border, colors.border),
                      .center_x = true,
                      .center_y = true};
    // Title and caption are copied into the access data here, so this must come before they are
    // moved into the texts below. With 2 pixels of padding on each side, the 14 pixel box makes an
    // 18 pixel target.
    el::Button target{
        .content = boxed(std::move(box)),
        .padding = Padding::all(2),
        .style = style::CheckRow{colors},
        .on_press = std::move(message),
        .access = {
            .role = el::Role::CheckBox, .name = title, .description = caption, .checked = checked}};
    Elements texts;
    texts.push_back(el::Text{.content = std::move(title), .size = 13, .color = colors.text});
    texts.push_back(el::Text{.content = std::move(caption), .size = 12, .color = colors.muted});
    Elements row;
    row.push_back(std::move(target));
    row.push_back(el::Column{.children = std::move(texts), .spacing = 1, .width = Length::fill()});
    return el::Container{
        .child = boxed(el::Row{
            .children = std::move(row), .spacing = 6, .width = Length::fill(), .center_y = true}),
        .padding = Padding::vh(6, 8),
        .width = Length::fill()};
}

Element field_row(std::string label, Element field, const UiColors& colors) {
    return labelled(std::move(label), std::move(field), true, colors);
}

Element choice_row(std::string label, Element choice, const UiColors& colors) {
    return labelled(std::move(label), std::move(choice), false, colors);
}

Element divider(const UiColors& colors) {
    // The line is the container's own background, one pixel high; the space inside only gives it a
    // child.
    return el::Container{.child = boxed(el::Space{.width = Length::fill()}),
                         .width = Length::fill(),
                         .height = Length::fixed(1),
                         .look = fill_style(colors.border)};
}

Element icon(char32_t code_point, Color color) {
    return el::Text{.content = utf8_of(code_point),
                    .size = 13,
                    .color = color,
                    .font = el::Font::Icons,
                    .wrap = false};
}

// Returns el::Button rather than Element so that a caller can still set its fields, as tab_button
// does. It has no message yet and cannot be pressed until on_press is set.
el::Button label_button(std::string label) {
    // The holder fills the button's fixed height and centres the label in it, which is why the
    // vertical padding below is 0.
    el::Container holder{.child = boxed(el::Text{.content = std::move(label), .wrap = false}),
                         .height = Length::fill(),
                         .center_y = true};
    return el::Button{.content = boxed(std::move(holder)),
                      .padding = Padding::vh(0, 10),
                      .height = kButtonHeight,
                      .style = style::Plain{}};
}

// Sets no height, unlike label_button: the button is as tall as its text plus 5 pixels above and
// below. The message carries the list, so one builder serves every RuleList.
Element small_button(std::string label, RuleList list, const UiColors& colors) {
    return el::Button{
        .content = boxed(el::Text{.content = std::move(label), .size = 13, .wrap = false}),
        .padding = Padding::vh(5, 10),
        .style = style::Pill{colors, false},
        .on_press = msg::RuleAdded{list}};
}

// Starts from label_button and replaces its padding, style, message and access data. Selection is
// set twice from the same test, in the style for the eye and in checked for a screen reader. The
// access name stays empty, so the visible label is read out.
Element tab_button(std::string label, Tab tab, Tab current, const UiColors& colors) {
    el::Button button = label_button(std::move(label));
    button.padding = Padding::vh(0, 12);
    button.style = style::Pill{colors, tab == current};
    button.on_press = msg::TabSelected{tab};
    button.access = {.role = el::Role::PageTab, .checked = tab == current};
    return button;
}

// Expects Shift+Tab as "Tab" with shift set, the form key_press_of gives it. Nothing returned
// means the key is not a focus key, and the window's event filter goes on to handle it as usual.
std::optional<Message> focus_keys(const KeyPress& key) {
    if (key.named != "Tab") {
        return std::nullopt;
    }
    if (key.shift) {
        return msg::FocusPrevious{};
    }
    return msg::FocusNext{};
}

}  // namespace parlow::settings
