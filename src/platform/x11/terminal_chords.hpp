#pragma once

#include <string_view>

// Terminals do not paste on Ctrl+V (the shell gets a literal ^V): the chord a
// window pastes with follows its WM_CLASS.
namespace parlow::platform::x11 {

enum class PasteChord {
    CtrlV,
    CtrlShiftV,
    // Pastes PRIMARY, not CLIPBOARD: the text must be served there too.
    ShiftInsert,
};

// The chord for a window with this WM_CLASS instance and class; Ctrl+V for
// anything that is not a known terminal.
PasteChord paste_chord_for(std::string_view instance, std::string_view wm_class);

}  // namespace parlow::platform::x11
