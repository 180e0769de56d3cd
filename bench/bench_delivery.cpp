// Delivery on a private Xvfb: from the decoded text to the keystroke sent
// (clipboard set, window in front read, Ctrl+V typed into a focused window
// that fetches the text), beside the bare XTest chord; and how fast the
// clipboard owner answers a conversion request, beside xclip as the owner.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <cstdlib>
#include <iostream>

#include "core/process.hpp"
#include "daemon/delivery.hpp"
#include "platform/x11/active_window.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/paste.hpp"
#include "platform/x11/selection.hpp"
#include "support/desktop_servers.hpp"
#include "support/paste_sink.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlow {
namespace {

using namespace platform;

// A dictation's worth of text: about 60 s of speech.
const std::string kTranscript = [] {
    std::string text;
    while (text.size() < 900) {
        text += "the quick brown fox jumps over the lazy dog ";
    }
    return text;
}();

struct Desk {
    std::unique_ptr<test::XvfbServer> server = test::XvfbServer::start();
    bool display_set = server && setenv("DISPLAY", server->display().c_str(), 1) == 0;
    std::unique_ptr<test::PasteSink> sink = test::PasteSink::start();
};

Desk& desk() {
    static Desk* desk = new Desk;
    return *desk;
}

void BM_DecodedTextToKeystroke(benchmark::State& state) {
    if (!desk().sink) {
        state.SkipWithError("no Xvfb");
        return;
    }
    auto clipboard = x11::open_clipboard();
    auto windows = x11::open_window_tracker();
    auto paste = x11::open_xtest_paste();
    if (!clipboard || !paste) {
        state.SkipWithError("cannot open the X11 facilities");
        return;
    }
    for (auto _ : state) {
        bool ok = copy_to_clipboard(**clipboard, kTranscript).has_value();
        auto window = windows->foreground();
        ok = ok && window && (*paste)->paste(*window).has_value();
        if (!ok) {
            state.SkipWithError("delivery failed");
            return;
        }
    }
}
BENCHMARK(BM_DecodedTextToKeystroke)->Unit(benchmark::kMicrosecond)->Repetitions(10);

// The floor: the four key events of Ctrl+V and one round trip.
void BM_BareXTestChord(benchmark::State& state) {
    if (!desk().sink) {
        state.SkipWithError("no Xvfb");
        return;
    }
    auto display = x11::open_display();
    Display* x = (*display)->get();
    KeyCode ctrl = XKeysymToKeycode(x, XK_Control_L);
    KeyCode v = XKeysymToKeycode(x, XK_v);
    for (auto _ : state) {
        XTestFakeKeyEvent(x, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(x, v, True, CurrentTime);
        XTestFakeKeyEvent(x, v, False, CurrentTime);
        XTestFakeKeyEvent(x, ctrl, False, CurrentTime);
        XSync(x, False);
    }
}
BENCHMARK(BM_BareXTestChord)->Unit(benchmark::kMicrosecond)->Repetitions(10);

// One conversion as a paste target makes it: request, answer, read.
bool convert(Display* x, Window window, Atom clipboard, Atom utf8, Atom property) {
    XConvertSelection(x, clipboard, utf8, property, window, CurrentTime);
    XFlush(x);
    XEvent event;
    while (!XCheckTypedWindowEvent(x, window, SelectionNotify, &event)) {
        pollfd fd{ConnectionNumber(x), POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0) {
            return false;
        }
    }
    if (event.xselection.property == None) {
        return false;
    }
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(x, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                       &items, &after, &data);
    XFree(data);
    return items == kTranscript.size();
}

// state.range(0): 0 = our clipboard owns the text, 1 = xclip does.
void BM_OwnerAnswersAConversion(benchmark::State& state) {
    if (!desk().sink) {
        state.SkipWithError("no Xvfb");
        return;
    }
    auto clipboard = x11::open_clipboard();
    if (state.range(0) == 0) {
        (void)(*clipboard)->set_text(kTranscript);
    } else {
        ProcessOptions xclip;
        xclip.argv = {"xclip", "-i", "-selection", "clipboard"};
        xclip.stdin_data = kTranscript;
        xclip.stdout_mode = StreamMode::Null;
        xclip.stderr_mode = StreamMode::Null;
        (void)run_process(xclip);
    }
    auto display = x11::open_display();
    Display* x = (*display)->get();
    Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard_atom = XInternAtom(x, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom property = XInternAtom(x, "BENCH", False);
    for (auto _ : state) {
        if (!convert(x, window, clipboard_atom, utf8, property)) {
            state.SkipWithError("no answer");
            return;
        }
    }
    state.SetLabel(state.range(0) == 0 ? "ours" : "xclip");
}
BENCHMARK(BM_OwnerAnswersAConversion)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10);

}  // namespace
}  // namespace parlow

BENCHMARK_MAIN();
