#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include "core/error.hpp"

// Xlib and its extensions' libraries, opened when the first display is: merely
// mapped they keep some 0.6 MiB resident in every program that holds this
// backend, and the command line and a daemon without an X display never open one.
namespace parlow::platform::x11 {

// The entry points of each library, under their own names.
#define PV_X11_CALLS(X)          \
    X(ChangeProperty)            \
    X(CheckTypedWindowEvent)     \
    X(CloseDisplay)              \
    X(ConvertSelection)          \
    X(CreateColormap)            \
    X(CreateGC)                  \
    X(CreateImage)               \
    X(CreateWindow)              \
    X(DeleteProperty)            \
    X(DestroyWindow)             \
    X(EventsQueued)              \
    X(Flush)                     \
    X(Free)                      \
    X(FreeColormap)              \
    X(FreeGC)                    \
    X(FreeModifiermap)           \
    X(GetClassHint)              \
    X(GetErrorText)              \
    X(GetInputFocus)             \
    X(GetKeyboardMapping)        \
    X(GetModifierMapping)        \
    X(GetSelectionOwner)         \
    X(GetWindowAttributes)       \
    X(GetWindowProperty)         \
    X(GrabKey)                   \
    X(InitThreads)               \
    X(InternAtom)                \
    X(KeysymToKeycode)           \
    X(LastKnownRequestProcessed) \
    X(MapRaised)                 \
    X(MatchVisualInfo)           \
    X(MaxRequestSize)            \
    X(MoveWindow)                \
    X(NextEvent)                 \
    X(NextRequest)               \
    X(OpenDisplay)               \
    X(Pending)                   \
    X(PutImage)                  \
    X(QueryKeymap)               \
    X(QueryTree)                 \
    X(RaiseWindow)               \
    X(RefreshKeyboardMapping)    \
    X(SelectInput)               \
    X(SendEvent)                 \
    X(SetClassHint)              \
    X(SetErrorHandler)           \
    X(SetIOErrorExitHandler)     \
    X(SetIOErrorHandler)         \
    X(SetSelectionOwner)         \
    X(SetWMHints)                \
    X(Sync)                      \
    X(TranslateCoordinates)      \
    X(UngrabKey)                 \
    X(UnmapWindow)               \
    X(kbSetDetectableAutoRepeat)
#define PV_XTST_CALLS(X) \
    X(TestFakeKeyEvent)  \
    X(TestQueryExtension)
#define PV_XEXT_CALLS(X)      \
    X(ShapeCombineRectangles) \
    X(ShapeQueryExtension)    \
    X(ShapeQueryVersion)
#define PV_XRANDR_CALLS(X) \
    X(RRFreeMonitors)      \
    X(RRGetMonitors)       \
    X(RRQueryExtension)    \
    X(RRQueryVersion)

struct XlibCalls {
#define PV_XLIB_DECLARE(name) decltype(&::X##name) X##name = nullptr;
    PV_X11_CALLS(PV_XLIB_DECLARE)
    PV_XTST_CALLS(PV_XLIB_DECLARE)
    PV_XEXT_CALLS(PV_XLIB_DECLARE)
    PV_XRANDR_CALLS(PV_XLIB_DECLARE)
#undef PV_XLIB_DECLARE
};

// Opens the libraries once and binds their entry points; once opened they stay.
Result<void> open_xlib();

// The entry points; only once open_xlib() has succeeded, which every display
// has done.
const XlibCalls& xlib();

}  // namespace parlow::platform::x11
