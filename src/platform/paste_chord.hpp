#pragma once

#include <array>
#include <string_view>

#include "core/unicode.hpp"

// Terminals do not paste on Ctrl+V (the shell gets a literal ^V): the chord a
// window pastes with follows what it calls itself, its WM_CLASS on X11 and
// its app_id on Wayland. Every backend that reads windows shares this table.
namespace parlow::platform {

enum class PasteChord {
    CtrlV,
    CtrlShiftV,
    // Pastes PRIMARY in terminals, CLIPBOARD elsewhere: the text must be
    // served on both.
    ShiftInsert,
};

// One row per terminal family: the names it goes by on either display
// server, matched against either half of WM_CLASS or the app_id.
struct TerminalFamily {
    std::array<std::string_view, 3> names;
    PasteChord chord;
};

// xterm binds no key to CLIPBOARD, and rxvt-unicode's Ctrl+Shift starts its
// key-code entry: both paste PRIMARY on Shift+Insert.
inline constexpr auto kTerminalFamilies = std::to_array<TerminalFamily>({
    {{"xterm"}, PasteChord::ShiftInsert},
    {{"urxvt"}, PasteChord::ShiftInsert},
    {{"alacritty"}, PasteChord::CtrlShiftV},
    {{"kitty"}, PasteChord::CtrlShiftV},
    {{"foot", "footclient"}, PasteChord::CtrlShiftV},
    {{"gnome-terminal", "gnome-terminal-server", "org.gnome.terminal"}, PasteChord::CtrlShiftV},
    {{"konsole", "org.kde.konsole"}, PasteChord::CtrlShiftV},
    {{"xfce4-terminal"}, PasteChord::CtrlShiftV},
    {{"tilix", "com.gexperts.tilix"}, PasteChord::CtrlShiftV},
    {{"terminator"}, PasteChord::CtrlShiftV},
    {{"st", "st-256color"}, PasteChord::CtrlShiftV},
    {{"org.wezfurlong.wezterm"}, PasteChord::CtrlShiftV},
    {{"lxterminal"}, PasteChord::CtrlShiftV},
    {{"mate-terminal"}, PasteChord::CtrlShiftV},
    {{"qterminal"}, PasteChord::CtrlShiftV},
    {{"terminology"}, PasteChord::CtrlShiftV},
    {{"sakura"}, PasteChord::CtrlShiftV},
    {{"guake"}, PasteChord::CtrlShiftV},
    {{"tilda"}, PasteChord::CtrlShiftV},
    {{"io.elementary.terminal"}, PasteChord::CtrlShiftV},
    {{"org.gnome.console", "kgx"}, PasteChord::CtrlShiftV},
    {{"ghostty", "com.mitchellh.ghostty"}, PasteChord::CtrlShiftV},
    {{"contour"}, PasteChord::CtrlShiftV},
    {{"cool-retro-term"}, PasteChord::CtrlShiftV},
});

// The chord for a window that goes by these names (a WM_CLASS's instance
// and class, or an app_id twice); Ctrl+V for anything that is not a known
// terminal.
inline PasteChord paste_chord_for(std::string_view instance, std::string_view wm_class) {
    for (const TerminalFamily& family : kTerminalFamilies) {
        for (std::string_view name : family.names) {
            if (!name.empty() && (equal_ignoring_ascii_case(name, instance) ||
                                  equal_ignoring_ascii_case(name, wm_class))) {
                return family.chord;
            }
        }
    }
    return PasteChord::CtrlV;
}

}  // namespace parlow::platform
