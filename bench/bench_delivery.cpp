// Delivery on a private Xvfb: from the decoded text to the keystroke sent
// (clipboard set, window in front read, Ctrl+V typed into a focused window
// that fetches the text), beside the bare XTest chord; and how fast the
// clipboard owner answers a conversion request, beside xclip as the owner.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "daemon/delivery.hpp"
#include "median_timing.hpp"
#include "platform/x11/active_window.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/paste.hpp"
#include "platform/x11/selection.hpp"
#include "support/desktop_servers.hpp"
#include "support/paste_sink.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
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
        // As the daemon does it: the clipboard's thread takes the selection
        // while the window in front is looked up.
        auto copied = begin_copy_to_clipboard(**clipboard, kTranscript);
        auto window = windows->foreground();
        bool ok = copied().has_value();
        ok = ok && window && (*paste)->paste(*window, *(*paste)->chord_for(*window)).has_value();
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

// One conversion as a paste target makes it: request, answer, read; false
// when no answer came within `wait` of the request.
bool convert(Display* x, Window window, Atom clipboard, Atom utf8, Atom property,
             std::chrono::milliseconds wait = std::chrono::milliseconds(1000)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    XConvertSelection(x, clipboard, utf8, property, window, CurrentTime);
    XFlush(x);
    XEvent event;
    while (!XCheckTypedWindowEvent(x, window, SelectionNotify, &event)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{ConnectionNumber(x), POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count()) + 1) < 0) {
            return false;
        }
    }
    if (event.xselection.property == None) {
        return false;
    }
    return parlow::test::take_text_property(x, window, property, 1 << 20).size() ==
           kTranscript.size();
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

// A flood of requests for a long text (in pieces, as UTF-8 and Latin-1) from
// a requestor that never takes the pieces, state.range(0) requests a second:
// each iteration is one clipboard change of ours and one paste target's
// fetch of it. Counters: the flood's requests answered per second, the
// fetch's time (median and worst) with those not answered within 5 s counted
// apart, and the process's peak resident memory.
void BM_ChangeAndFetchDuringAFlood(benchmark::State& state) {
    if (!desk().sink) {
        state.SkipWithError("no Xvfb");
        return;
    }
    auto clipboard = x11::open_clipboard();
    std::string big(400 << 10, 'a');
    (void)(*clipboard)->set_text(big);
    std::atomic<bool> stop = false;
    std::atomic<uint64_t> answered = 0;
    std::thread flood([&] {
        auto display = x11::open_display();
        Display* x = (*display)->get();
        Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        Atom selection = XInternAtom(x, "CLIPBOARD", False);
        Atom targets[] = {XInternAtom(x, "UTF8_STRING", False), XA_STRING};
        Atom property = XInternAtom(x, "FLOOD", False);
        auto next = std::chrono::steady_clock::now();
        auto burst = std::chrono::nanoseconds(100'000'000'000 / state.range(0));
        while (!stop) {
            for (int i = 0; i < 100; ++i) {
                XConvertSelection(x, selection, targets[i % 2], property, window, CurrentTime);
            }
            XSync(x, False);
            next += burst;
            std::this_thread::sleep_until(next);
            while (XPending(x) > 0) {
                XEvent event;
                XNextEvent(x, &event);
                answered += event.type == SelectionNotify;
            }
        }
    });
    auto display = x11::open_display();
    Display* x = (*display)->get();
    Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard_atom = XInternAtom(x, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom property = XInternAtom(x, "BENCH", False);
    auto start = std::chrono::steady_clock::now();
    uint64_t answered_before = answered.load();
    // A fetch not answered is counted, not fatal: it is what a flood past the
    // budget would do to a paste target.
    double late_fetches = 0;
    std::vector<double> fetch_ms;
    bool set = true;
    for (auto _ : state) {
        set = (*clipboard)->set_text(kTranscript).has_value();
        if (!set) {
            break;
        }
        auto asked = std::chrono::steady_clock::now();
        if (convert(x, window, clipboard_atom, utf8, property, std::chrono::seconds(5))) {
            fetch_ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                    .count());
        } else {
            ++late_fetches;
        }
    }
    state.counters["late_fetches"] = late_fetches;
    if (!fetch_ms.empty()) {
        state.counters["fetch_ms_median"] = bench::median(fetch_ms);
        state.counters["fetch_ms_worst"] = *std::max_element(fetch_ms.begin(), fetch_ms.end());
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["flood_answers_per_s"] =
        static_cast<double>(answered.load() - answered_before) / seconds;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    stop = true;
    flood.join();
    if (!set) {
        state.SkipWithError("our clipboard change failed during the flood");
    }
}
BENCHMARK(BM_ChangeAndFetchDuringAFlood)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->Repetitions(3);

}  // namespace
}  // namespace parlow

BENCHMARK_MAIN();
