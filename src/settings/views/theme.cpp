/*
 * Works out the colours, borders and shadows of the controls from a palette, a style and the
 * control's status. derive turns five palette colours into the shades a Theme carries, and the
 * style functions lighten, darken or fade those shades, or the UiColors handed to them, for the
 * state to be drawn. window_theme and ui_colors make the same light or dark choice, so they must
 * be given the same arguments for the two colour sets to agree. The functions are pure, apart from
 * the two themes that are built once and kept.
 */
#include "settings/views/theme.hpp"

#include <cmath>

namespace parlow::settings {
namespace {

constexpr Color kBlack{0, 0, 0, 1};
constexpr Color kWhite{1, 1, 1, 1};

// Turns an sRGB channel between 0 and 1 into linear light, which the luminance weights require.
// The curve has a straight piece near black and a power law above it; 0.5 becomes about 0.21.
float linear(float c) {
    return c <= 0.03928f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Moves a colour towards the text side of the theme: lighter on a dark
// background, darker on a light one.
Color deviate(Color c, float amount, bool dark_background) {
    // An amount of 0.3 goes 30% of the way to white on a dark background and multiplies by 0.7 on
    // a light one, where a channel of 0.808 becomes about 0.566.
    return dark_background ? lift(c, amount) : scale(c, 1 - amount);
}

// The readable one of the theme's text colour and its background.
Color readable_on(Color shade, const Palette& palette) {
    // If the shade and the text fall on the same side of is_dark, the text would sink into it, so
    // the background colour serves as text instead. The dark theme's primary has a luminance near
    // 0.40 and counts as dark, while the text is light, so the text colour is kept.
    return is_dark(shade) == is_dark(palette.text) ? palette.background : palette.text;
}

// Builds pairs of a shade and the text that goes on it. Background and secondary shades lean from
// the background towards the text colour and keep the palette's text; primary shades can land on
// either side of the dark limit, so readable_on picks the text for each.
Extended derive(const Palette& p) {
    bool dark = is_dark(p.background);
    Extended e;
    e.background_base = {p.background, p.text};
    // Takes 15% of the text colour: in the dark theme 0.086 and 0.957 give about 0.217.
    e.background_weak = {mix(p.background, p.text, 0.15f), p.text};
    // Strong enough for a field's edge to stand 3:1 off the background (was 0.40).
    e.background_strong = {mix(p.background, p.text, 0.50f), p.text};
    e.primary_base = {p.primary, readable_on(p.primary, p)};
    // Blended 40% towards the background. It serves as the selection colour in text inputs.
    Color primary_weak = mix(p.primary, p.background, 0.4f);
    e.primary_weak = {primary_weak, readable_on(primary_weak, p)};
    // Far enough from the primary for a focused field's edge to stand 3:1
    // off a light background (was 0.1).
    Color primary_strong = deviate(p.primary, 0.3f, dark);
    e.primary_strong = {primary_strong, readable_on(primary_strong, p)};
    // Soft buttons use this shade at rest and the 0.3 one under the pointer, so the two must
    // differ enough for the change to be seen.
    Color secondary = mix(p.background, p.text, 0.2f);
    e.secondary_base = {secondary, p.text};
    e.secondary_strong = {mix(p.background, p.text, 0.3f), p.text};
    return e;
}

Theme make_theme(std::string name, Palette palette) {
    Extended extended = derive(palette);
    return Theme{std::move(name), palette, extended};
}

// The values are positional and follow the member order of Palette, so reordering that struct
// would silently swap colours here.
constexpr Palette kDarkPalette{{0.086f, 0.086f, 0.086f},
                               {0.957f, 0.957f, 0.957f},
                               {0.471f, 0.663f, 1.0f},
                               {0.259f, 0.745f, 0.396f},
                               {0.98f, 0.302f, 0.337f}};
// Success and danger are darkened from (0.3, 0.72, 0.42) and (0.85, 0.28,
// 0.38) so that their texts read on the light background (4.5:1).
constexpr Palette kLightPalette{{0.937f, 0.941f, 0.953f},
                                {0.13f, 0.13f, 0.17f},
                                {0.357f, 0.808f, 0.98f},
                                {0.201f, 0.482f, 0.281f},
                                {0.714f, 0.235f, 0.319f}};

// Colours shared with the palette are taken from it, so the theme and these UI colours cannot
// drift apart; the rest are set by hand. The on_ colours are for text laid over the accent and the
// danger colour.
constexpr UiColors kDarkColors{
    .bg = kDarkPalette.background,
    .surface = {0.149f, 0.149f, 0.149f},
    .raised = {0.224f, 0.224f, 0.224f},
    // A control's edge stands 3:1 off the background (was 0.322).
    .border = {0.39f, 0.39f, 0.39f},
    .accent = kDarkPalette.primary,
    .success = kDarkPalette.success,
    .danger = kDarkPalette.danger,
    .text = kDarkPalette.text,
    .muted = {0.659f, 0.659f, 0.659f},
    .on_accent = {0.086f, 0.086f, 0.086f},
    .on_danger = {0.086f, 0.086f, 0.086f},
};
// Text on danger is white here but near black in the dark set, because this danger colour is the
// darker of the two.
constexpr UiColors kLightColors{
    .bg = kLightPalette.background,
    .surface = {0.988f, 0.988f, 0.996f},
    .raised = {1.0f, 1.0f, 1.0f},
    // A control's edge stands 3:1 off the background (was 0.827, 0.839, 0.878).
    .border = {0.533f, 0.541f, 0.566f},
    .accent = kLightPalette.primary,
    .success = kLightPalette.success,
    .danger = kLightPalette.danger,
    .text = kLightPalette.text,
    .muted = {0.42f, 0.42f, 0.5f},
    .on_accent = {0.13f, 0.13f, 0.17f},
    .on_danger = {1.0f, 1.0f, 1.0f},
};

// The one place where the appearance setting is resolved. The system's preference counts only for
// Appearance::System.
bool dark_chosen(Appearance appearance, bool system_dark) {
    switch (appearance) {
        case Appearance::Dark:
            return true;
        case Appearance::Light:
            return false;
        case Appearance::System:
            return system_dark;
    }
    // Reached only by a value outside the three cases, which then gets the light look.
    return false;
}

// The sideways offset is fixed at 0, so shadows fall straight down.
Shadow drop(float alpha, float dy, float blur) {
    return Shadow{alpha, 0, dy, blur};
}

}  // namespace

// Moves each channel the fraction k of its way to 1: 0.2 lifted by 0.5 becomes 0.6. Zero changes
// nothing and one gives white. Nothing is clamped, so k should stay between 0 and 1. Alpha is
// kept.
Color lift(Color c, float k) {
    return {c.r + k * (1 - c.r), c.g + k * (1 - c.g), c.b + k * (1 - c.b), c.a};
}

// Darkens for a factor below 1 and leaves alpha alone. A factor above 1 could push a channel past
// 1, as there is no clamp.
Color scale(Color c, float f) {
    return {c.r * f, c.g * f, c.b * f, c.a};
}

// Sets the alpha outright instead of multiplying it, so an alpha the colour already had is lost.
Color with_alpha(Color c, float a) {
    c.a = a;
    return c;
}

// Gives a at 0 and b at 1, and blends alpha along with the colour.
Color mix(Color a, Color b, float t) {
    return {a.r * (1 - t) + b.r * t, a.g * (1 - t) + b.g * t, a.b * (1 - t) + b.b * t,
            a.a * (1 - t) + b.a * t};
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored: a faint colour is
// judged as if it were solid.
float relative_luminance(Color c) {
    return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
}

// The limit applies to linear light, not to channel values. A grey has to reach about 0.735 to
// count as light, so a grey of 0.6 is still dark.
bool is_dark(Color c) {
    return relative_luminance(c) < 0.5f;
}

// The theme is derived on the first call and kept; callers get a copy, so changing theirs does not
// touch the shared one.
Theme parlow_dark() {
    static const Theme theme = make_theme("Parlow Dark", kDarkPalette);
    return theme;
}

Theme parlow_light() {
    static const Theme theme = make_theme("Parlow Light", kLightPalette);
    return theme;
}

Theme window_theme(Appearance appearance, bool system_dark) {
    return dark_chosen(appearance, system_dark) ? parlow_dark() : parlow_light();
}

// On a dark theme this is pure white, a little brighter than the palette's own text; on a light
// theme it is the palette's text.
Color text_colour_for(const Theme& theme) {
    return is_dark(theme.palette.background) ? kWhite : theme.palette.text;
}

UiColors ui_colors(Appearance appearance, bool system_dark) {
    return dark_chosen(appearance, system_dark) ? kDarkColors : kLightColors;
}

Gradient vertical_gradient(Color top, Color bottom) {
    return {top, bottom};
}

// Wraps one colour as a gradient with equal ends, because a button's fill is a gradient even when
// it is meant to look even.
Gradient flat(Color c) {
    return {c, c};
}

// Shades a given fill for each status. At rest and on hover the top is lighter than the bottom,
// which makes the button look raised. Focused looks the same as idle. Pressed and disabled set no
// shadow and keep the default.
ButtonLook button_style(Color fill, Color label, const Theme& theme, Status status) {
    ButtonLook look;
    look.label = label;
    look.border.radius = kPillRadius;
    switch (status) {
        case Status::Idle:
        case Status::Focused:
            look.fill = vertical_gradient(lift(fill, 0.12f), scale(fill, 0.96f));
            look.border.color = with_alpha(lift(fill, 0.55f), 0.45f);
            look.border.width = 1;
            look.shadow = drop(0.22f, 3, 9);
            break;
        case Status::Hovered:
            look.fill = vertical_gradient(lift(fill, 0.3f), lift(fill, 0.1f));
            look.border.color = with_alpha(lift(fill, 0.78f), 0.95f);
            look.border.width = 2;
            look.shadow = drop(0.3f, 4, 12);
            break;
        case Status::Pressed:
            // Turns the gradient round, with the top darker (0.82) than the bottom (0.94), so the
            // button looks pushed in.
            look.fill = vertical_gradient(scale(fill, 0.82f), scale(fill, 0.94f));
            look.border.color = with_alpha(lift(fill, 0.65f), 0.8f);
            look.border.width = 2;
            break;
        case Status::Disabled:
            look.fill = flat(with_alpha(fill, 0.26f));
            // The label passed in was chosen to read on the solid fill. At an alpha of 0.26 mostly
            // the background shows through, so the theme's text colour is used instead.
            look.label = with_alpha(theme.palette.text, 0.55f);
            look.border.color = with_alpha(fill, 0.14f);
            look.border.width = 1;
            break;
    }
    return look;
}

// An unselected pill is bare text with a faint wash on hover or press, without border or shadow. A
// selected one is filled with the accent.
ButtonLook pill_button_style(const UiColors& colors, bool selected, const Theme& theme,
                             Status status) {
    ButtonLook look;
    look.border.radius = kPillRadius;
    if (!selected) {
        Color t = text_colour_for(theme);
        switch (status) {
            case Status::Idle:
            case Status::Focused:
                look.label = with_alpha(t, 0.75f);
                // Fully transparent but with the same channels as the hover fill, so between these
                // states only the alpha differs.
                look.fill = flat(with_alpha(t, 0));
                break;
            case Status::Hovered:
                look.label = t;
                look.fill = flat(with_alpha(t, 0.12f));
                break;
            case Status::Pressed:
                look.label = t;
                look.fill = flat(with_alpha(t, 0.18f));
                break;
            case Status::Disabled:
                look.label = with_alpha(colors.text, 0.45f);
                look.fill = flat(kTransparent);
                break;
        }
        return look;
    }
    // Hover and press shift the base before the gradient is made, so both ends move together.
    // Idle, focused and disabled share the plain accent.
    Color base = colors.accent;
    if (status == Status::Hovered) {
        base = lift(base, 0.12f);
    } else if (status == Status::Pressed) {
        base = scale(base, 0.88f);
    }
    look.fill = vertical_gradient(lift(base, 0.08f), scale(base, 0.92f));
    look.label = colors.on_accent;
    // Mixed from the accent itself and not from the shifted base, so the edge stays the same in
    // each status.
    look.border.color = mix(colors.accent, colors.on_accent, 0.25f);
    look.border.width = 1;
    if (status != Status::Pressed) {
        look.shadow = drop(0.22f, 3, 9);
    }
    return look;
}

ButtonLook soft_button_style(const Theme& theme, Status status) {
    const Extended& e = theme.extended;
    ButtonLook look;
    look.label = text_colour_for(theme);
    look.border.radius = kPillRadius;
    look.border.width = 1;
    // A copy that hover and disabled replace, because the border after the switch is taken from
    // whatever base ends up here.
    Color base = e.secondary_base.color;
    switch (status) {
        case Status::Idle:
        case Status::Focused:
            look.fill = vertical_gradient(lift(base, 0.07f), scale(base, 0.95f));
            look.shadow = drop(0.22f, 3, 9);
            break;
        case Status::Hovered:
            base = e.secondary_strong.color;
            look.fill = vertical_gradient(lift(base, 0.16f), lift(base, 0.02f));
            look.shadow = drop(0.22f, 3, 9);
            break;
        case Status::Pressed:
            look.fill = vertical_gradient(scale(base, 0.88f), scale(base, 0.98f));
            break;
        case Status::Disabled:
            // Halves the alpha the shade already has, where button_style sets a fixed one.
            base = with_alpha(base, base.a / 2);
            look.fill = flat(base);
            look.label = with_alpha(e.secondary_base.text, e.secondary_base.text.a / 2);
            break;
    }
    // Lifting keeps the alpha, so a disabled border is halved with its base.
    look.border.color = lift(base, 0.28f);
    return look;
}

ButtonLook check_row_style(const UiColors& colors, const Theme&, Status status) {
    ButtonLook look;
    look.label = colors.text;
    look.border.radius = 6;
    if (status == Status::Hovered || status == Status::Pressed) {
        // Moves the raised colour away from the page in either theme: 0.224 is lifted to about
        // 0.364 on dark, and 1.0 is scaled to 0.8 on light. In the other statuses the fill keeps
        // its default.
        look.fill =
            flat(is_dark(colors.bg) ? lift(colors.raised, 0.18f) : scale(colors.raised, 0.8f));
    }
    return look;
}

// Picks the look by the style held in the variant. The visitor needs an overload for each
// alternative, so a style added without one stops the build. It refers to the theme by reference,
// which is fine as it does not outlive this call.
ButtonLook button_look(const ButtonStyle& style, const Theme& theme, Status status) {
    struct Visit {
        const Theme& theme;
        Status status;
        ButtonLook operator()(const style::Plain&) const {
            const Pair& primary = theme.extended.primary_base;
            ButtonLook look;
            // Hover has a shade of its own; pressed and focused look like idle. The disabled test
            // below then overrides both fill and label.
            look.fill = flat(status == Status::Hovered ? theme.extended.primary_strong.color
                                                       : primary.color);
            look.label = primary.text;
            look.border.radius = 2;
            if (status == Status::Disabled) {
                look.fill = flat(with_alpha(primary.color, 0.5f));
                look.label = with_alpha(primary.text, 0.5f);
            }
            return look;
        }
        ButtonLook operator()(const style::Filled& s) const {
            return button_style(s.fill, s.label, theme, status);
        }
        ButtonLook operator()(const style::Pill& s) const {
            return pill_button_style(s.colors, s.selected, theme, status);
        }
        ButtonLook operator()(const style::Soft&) const { return soft_button_style(theme, status); }
        ButtonLook operator()(const style::CheckRow& s) const {
            return check_row_style(s.colors, theme, status);
        }
    };
    return std::visit(Visit{theme, status}, style);
}

// A border is drawn on a dark background only; on a light one the card is set off by its fill
// alone.
ContainerLook card_style(const UiColors& colors) {
    ContainerLook look;
    look.background = colors.surface;
    look.border.radius = 16;
    if (is_dark(colors.bg)) {
        look.border.color = colors.border;
        look.border.width = 1;
    }
    return look;
}

ContainerLook fill_style(Color color) {
    ContainerLook look;
    look.background = color;
    return look;
}

// Border width and radius are the same in both states, so ticking the box does not shift its
// outline. An unchecked box sets no background.
ContainerLook check_box_style(bool checked, Color fill, Color idle_border, Color checked_border) {
    ContainerLook look;
    look.border.width = 1;
    look.border.radius = 3;
    if (checked) {
        look.background = fill;
        look.border.color = checked_border;
    } else {
        look.border.color = idle_border;
    }
    return look;
}

InputLook pill_input_style(const Theme& theme, Status status) {
    const Extended& e = theme.extended;
    InputLook look{
        .background = e.background_base.color,
        .border = e.background_strong.color,
        .icon = e.background_weak.text,
        // A placeholder is text too: 4.5:1 on the field.
        .placeholder = mix(e.background_base.color, e.background_base.text, 0.64f),
        .value = e.background_base.text,
        .selection = e.primary_weak.color,
    };
    // Starts from the idle look and changes what differs. Hover draws the edge in the full text
    // colour, focus in the strong primary shade. Disabled text uses the shade halfway between
    // background and text, so it looks faded.
    switch (status) {
        case Status::Hovered:
            look.border = e.background_base.text;
            break;
        case Status::Focused:
            look.border = e.primary_strong.color;
            break;
        case Status::Disabled:
            look.background = e.background_weak.color;
            look.value = e.background_strong.color;
            break;
        case Status::Idle:
        case Status::Pressed:
            break;
    }
    return look;
}

PickListLook pick_list_style(Color open_background, Color open_border, const Theme& theme,
                             PickStatus status) {
    const Extended& e = theme.extended;
    PickListLook look{
        .background = e.background_weak.color,
        .text = e.background_weak.text,
        .placeholder = e.background_strong.color,
        .handle = e.background_weak.text,
        .border = e.background_strong.color,
    };
    // An open list takes its background and edge from the caller, as the raised and border colours
    // live in UiColors and not in the theme. Text and handle stay the same in each status.
    if (status == PickStatus::Hovered) {
        look.border = e.primary_strong.color;
    } else if (status == PickStatus::Open) {
        look.background = open_background;
        look.border = open_border;
    }
    return look;
}

// Away from the pointer the alpha is 0, so the bar is invisible while its look still carries the
// text colour.
ScrollLook scroll_style(const Theme& theme, bool pointer_near) {
    return ScrollLook{with_alpha(theme.palette.text, pointer_near ? 0.5f : 0)};
}

}  // namespace parlow::settings
