#include "platform/paste_chord.hpp"

#include <gtest/gtest.h>

namespace parlow::platform {
namespace {

// X11 gives WM_CLASS's instance and class; Wayland an app_id, given twice.
TEST(TerminalChords, TerminalsGetTheChordTheyPasteWithOnEitherServer) {
    struct Case {
        const char* instance;
        const char* wm_class;
        PasteChord chord;
    };
    const Case cases[] = {
        {"xterm", "XTerm", PasteChord::ShiftInsert},
        {"urxvt", "URxvt", PasteChord::ShiftInsert},
        {"gnome-terminal-server", "Gnome-terminal", PasteChord::CtrlShiftV},
        {"Alacritty", "Alacritty", PasteChord::CtrlShiftV},
        {"st-256color", "st-256color", PasteChord::CtrlShiftV},
        {"konsole", "konsole", PasteChord::CtrlShiftV},
        {"foot", "foot", PasteChord::CtrlShiftV},
        {"footclient", "footclient", PasteChord::CtrlShiftV},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
        {"org.gnome.Terminal", "org.gnome.Terminal", PasteChord::CtrlShiftV},
        {"org.kde.konsole", "org.kde.konsole", PasteChord::CtrlShiftV},
        {"com.gexperts.Tilix", "com.gexperts.Tilix", PasteChord::CtrlShiftV},
        {"org.gnome.Console", "org.gnome.Console", PasteChord::CtrlShiftV},
        // Not terminals, though their names come close.
        {"gedit", "Gedit", PasteChord::CtrlV},
        {"xtermish", "Xtermish", PasteChord::CtrlV},
        {"org.gnome.TextEditor", "org.gnome.TextEditor", PasteChord::CtrlV},
        {"", "", PasteChord::CtrlV},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paste_chord_for(c.instance, c.wm_class), c.chord) << c.wm_class;
    }
}

}  // namespace
}  // namespace parlow::platform
