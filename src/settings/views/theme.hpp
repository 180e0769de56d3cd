#pragma once

#include <string>
#include <variant>

#include "settings/core/tab.hpp"

// The window's two themes, its colour set and the style functions that the
// widgets call with their status each time they draw. Pure: no toolkit here.
namespace parlow::settings {

// sRGB with straight alpha, each channel in 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 1;

    bool operator==(const Color&) const = default;
};

inline constexpr Color kTransparent{0, 0, 0, 0};

// Each of R, G, B moved the fraction k of the way to 1.
Color lift(Color c, float k);
// Each of R, G, B multiplied by f.
Color scale(Color c, float f);
Color with_alpha(Color c, float a);
// a × (1 − t) + b × t in all four channels.
Color mix(Color a, Color b, float t);

float relative_luminance(Color c);
// Luminance below 0.5; 0.5 itself is light.
bool is_dark(Color c);

struct Palette {
    Color background, text, primary, success, danger;
};

// A shade and the text colour that reads on it.
struct Pair {
    Color color, text;
};

// The shades the styles name, derived from the five palette colours.
struct Extended {
    Pair background_base, background_weak, background_strong;
    Pair primary_base, primary_weak, primary_strong;
    Pair secondary_base, secondary_strong;
};

struct Theme {
    std::string name;
    Palette palette;
    Extended extended;
};

Theme parlow_dark();
Theme parlow_light();

// Dark gives "Parlow Dark", Light "Parlow Light", System follows the desktop's
// preference (`system_dark`).
Theme window_theme(Appearance appearance, bool system_dark);

// White on a dark background, else the theme's text colour.
Color text_colour_for(const Theme& theme);

struct UiColors {
    Color bg, surface, raised, border, accent, success, danger, text, muted, on_accent, on_danger;

    bool operator==(const UiColors&) const = default;
};

UiColors ui_colors(Appearance appearance, bool system_dark);

// A two-stop fill from the widget's top edge to its bottom edge.
struct Gradient {
    Color top, bottom;

    bool operator==(const Gradient&) const = default;
};

Gradient vertical_gradient(Color top, Color bottom);
Gradient flat(Color c);

struct Border {
    Color color = kTransparent;
    float width = 0;
    float radius = 0;

    bool operator==(const Border&) const = default;
};

// Always black; alpha 0 is no shadow.
struct Shadow {
    float alpha = 0;
    float dx = 0, dy = 0, blur = 0;

    bool operator==(const Shadow&) const = default;
};

enum class Status { Idle, Hovered, Pressed, Focused, Disabled };

struct ButtonLook {
    Gradient fill{kTransparent, kTransparent};
    Color label;
    Border border;
    Shadow shadow;

    bool operator==(const ButtonLook&) const = default;
};

inline constexpr float kPillRadius = 1000;

ButtonLook button_style(Color fill, Color label, const Theme& theme, Status status);
ButtonLook pill_button_style(const UiColors& colors, bool selected, const Theme& theme,
                             Status status);
ButtonLook soft_button_style(const Theme& theme, Status status);
ButtonLook check_row_style(const UiColors& colors, const Theme& theme, Status status);

// The style a view attaches to a button: the captured values, applied by
// `button_look` to the theme and the status when the button draws.
namespace style {
struct Filled {
    Color fill, label;
    bool operator==(const Filled&) const = default;
};
struct Pill {
    UiColors colors;
    bool selected = false;
    bool operator==(const Pill&) const = default;
};
struct Soft {
    bool operator==(const Soft&) const = default;
};
struct CheckRow {
    UiColors colors;
    bool operator==(const CheckRow&) const = default;
};
struct Plain {  // the toolkit's default primary button
    bool operator==(const Plain&) const = default;
};
}  // namespace style

using ButtonStyle =
    std::variant<style::Plain, style::Filled, style::Pill, style::Soft, style::CheckRow>;

ButtonLook button_look(const ButtonStyle& style, const Theme& theme, Status status);

struct ContainerLook {
    Color background = kTransparent;
    Border border;

    bool operator==(const ContainerLook&) const = default;
};

ContainerLook card_style(const UiColors& colors);
ContainerLook fill_style(Color color);
ContainerLook check_box_style(bool checked, Color fill, Color idle_border, Color checked_border);

struct InputLook {
    Color background, border, icon, placeholder, value, selection;
    float border_width = 1;
    float radius = kPillRadius;

    bool operator==(const InputLook&) const = default;
};

InputLook pill_input_style(const Theme& theme, Status status);

// A pick list is open, hovered or idle.
enum class PickStatus { Idle, Hovered, Open };

struct PickListLook {
    Color background, text, placeholder, handle, border;
    float border_width = 1;
    float radius = kPillRadius;

    bool operator==(const PickListLook&) const = default;
};

PickListLook pick_list_style(Color open_background, Color open_border, const Theme& theme,
                             PickStatus status);

struct ScrollLook {
    Color thumb;
    float radius = 3;
};

// The thumb shows only while the pointer is over the area or a thumb is dragged.
ScrollLook scroll_style(const Theme& theme, bool pointer_near);

}  // namespace parlow::settings
