/*
 * Measures whether text and control edges stand out enough from what lies behind them, in the
 * light and the dark theme. The colours come out of the theme's own style functions, so a changed
 * theme is tested without touching the list here. Translucent fills are first flattened onto the
 * page background, because a ratio makes sense only between the colours that end up on screen. A
 * pair carries the ratio it must reach, and one that falls short is reported without stopping the
 * others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/views/theme.hpp"

namespace parlow::settings {
namespace {

// Divides the lighter luminance by the darker, so the order of the arguments does not matter.
// Equal colours give 1; white on black gives (1 + 0.05) / (0 + 0.05) = 21.
double contrast(Color a, Color b) {
    double la = relative_luminance(a);
    double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` drawn with its alpha over the opaque `under`.
Color over(Color top, Color under) {
    // Both colours are made opaque first, so alpha counts once, as the weight of the mix: 0 gives
    // `under`, 1 gives `top`.
    return mix(with_alpha(under, 1), with_alpha(top, 1), top.a);
}

struct ColourPair {
    std::string what;
    Color fore, back;
    double needed;  // 4.5 for text, 3 for a control's edge or mark
};

// Every pair of both themes that carries text or a control's edge, taken
// from the colour set and the style functions the widgets draw with.
std::vector<ColourPair> pairs_of(Appearance appearance) {
    constexpr double kText = 4.5;
    constexpr double kEdge = 3.0;
    UiColors c = ui_colors(appearance, false);
    Theme theme = window_theme(appearance, false);
    InputLook field = pill_input_style(theme, Status::Idle);
    InputLook focused_field = pill_input_style(theme, Status::Focused);
    PickListLook list = pick_list_style(c.raised, c.border, theme, PickStatus::Idle);
    PickListLook open_list = pick_list_style(c.raised, c.border, theme, PickStatus::Open);
    ContainerLook unchecked = check_box_style(false, c.accent, c.border, c.border);
    ButtonLook danger = button_look(style::Filled{c.danger, c.on_danger}, theme, Status::Idle);
    ButtonLook save = button_look(style::Filled{c.accent, c.on_accent}, theme, Status::Idle);
    ButtonLook soft = button_look(style::Soft{}, theme, Status::Idle);
    ButtonLook tab = button_look(style::Pill{c, false}, theme, Status::Idle);
    ButtonLook tab_on = button_look(style::Pill{c, true}, theme, Status::Idle);
    ContainerLook card = card_style(c);
    // Text is measured against the surface it sits on, an edge against the page around the
    // control.
    std::vector<ColourPair> pairs = {
        {"text on the page", c.text, c.bg, kText},
        {"text on a card", c.text, card.background, kText},
        {"muted text on the page", c.muted, c.bg, kText},
        {"muted text on a card", c.muted, card.background, kText},
        {"\"Saved.\" banner", c.success, c.bg, kText},
        {"notice and error text", c.danger, c.bg, kText},
        {"field value", field.value, field.background, kText},
        {"field placeholder", field.placeholder, field.background, kText},
        {"field edge", field.border, c.bg, kEdge},
        {"focused field edge", focused_field.border, c.bg, kEdge},
        {"list text", list.text, list.background, kText},
        {"list edge", list.border, c.bg, kEdge},
        {"open list text", open_list.text, open_list.background, kText},
        {"unchecked box edge", unchecked.border.color, c.bg, kEdge},
        {"check tick on its box", c.on_accent, c.accent, kEdge},
        {"checked box edge", c.border, c.bg, kEdge},
        {"focus ring", theme.palette.text, c.bg, kEdge},
        {"tab label", over(tab.label, c.bg), c.bg, kText},
    };
    // A label has to be readable across the whole fill, and a gradient that passes at one end can
    // fail at the other.
    for (auto [name, look] :
         {std::pair{"\"Clear history\" label", danger}, std::pair{"\"Save\" label", save},
          std::pair{"\"Copy\" label", soft}, std::pair{"selected tab label", tab_on}}) {
        // Both ends of the button's gradient.
        pairs.push_back(
            {std::string(name) + " (top)", look.label, over(look.fill.top, c.bg), kText});
        pairs.push_back(
            {std::string(name) + " (bottom)", look.label, over(look.fill.bottom, c.bg), kText});
    }
    return pairs;
}

TEST(ThemeContrast, EveryTextAndEdgeMeetsTheAaContrast) {
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        // The pairs have the same names in both themes, so a failure needs the trace to tell which
        // one it came from.
        SCOPED_TRACE(appearance == Appearance::Light ? "light" : "dark");
        for (const ColourPair& pair : pairs_of(appearance)) {
            double ratio = contrast(pair.fore, pair.back);
            EXPECT_GE(ratio, pair.needed) << pair.what << ": " << ratio << ":1";
        }
    }
}

}  // namespace
}  // namespace parlow::settings
