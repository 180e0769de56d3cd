#include "platform/x11/terminal_chords.hpp"

#include <array>

#include "core/unicode.hpp"

namespace parlow::platform::x11 {
namespace {

// Matched against either half of WM_CLASS, one row per terminal family.
struct TerminalRow {
    std::string_view wm_class;
    PasteChord chord;
};

// xterm binds no key to CLIPBOARD, and rxvt-unicode's Ctrl+Shift starts its
// key-code entry: both paste PRIMARY on Shift+Insert.
constexpr auto kTerminals = std::to_array<TerminalRow>({
    {"xterm", PasteChord::ShiftInsert},
    {"urxvt", PasteChord::ShiftInsert},
    {"alacritty", PasteChord::CtrlShiftV},
    {"kitty", PasteChord::CtrlShiftV},
    {"foot", PasteChord::CtrlShiftV},
    {"gnome-terminal", PasteChord::CtrlShiftV},
    {"gnome-terminal-server", PasteChord::CtrlShiftV},
    {"konsole", PasteChord::CtrlShiftV},
    {"xfce4-terminal", PasteChord::CtrlShiftV},
    {"tilix", PasteChord::CtrlShiftV},
    {"terminator", PasteChord::CtrlShiftV},
    {"st", PasteChord::CtrlShiftV},
    {"st-256color", PasteChord::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
    {"lxterminal", PasteChord::CtrlShiftV},
    {"mate-terminal", PasteChord::CtrlShiftV},
    {"qterminal", PasteChord::CtrlShiftV},
    {"terminology", PasteChord::CtrlShiftV},
    {"sakura", PasteChord::CtrlShiftV},
    {"guake", PasteChord::CtrlShiftV},
    {"tilda", PasteChord::CtrlShiftV},
    {"io.elementary.terminal", PasteChord::CtrlShiftV},
    {"com.gexperts.tilix", PasteChord::CtrlShiftV},
    {"org.gnome.console", PasteChord::CtrlShiftV},
    {"kgx", PasteChord::CtrlShiftV},
    {"ghostty", PasteChord::CtrlShiftV},
    {"com.mitchellh.ghostty", PasteChord::CtrlShiftV},
    {"contour", PasteChord::CtrlShiftV},
    {"cool-retro-term", PasteChord::CtrlShiftV},
});

}  // namespace

PasteChord paste_chord_for(std::string_view instance, std::string_view wm_class) {
    for (const TerminalRow& row : kTerminals) {
        if (equal_ignoring_ascii_case(row.wm_class, instance) ||
            equal_ignoring_ascii_case(row.wm_class, wm_class)) {
            return row.chord;
        }
    }
    return PasteChord::CtrlV;
}

}  // namespace parlow::platform::x11
