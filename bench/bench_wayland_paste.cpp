// The paste on headless sway, counted in the window: the daemon's delivery
// code (clipboard, chord choice, wtype) pastes into foot and a Qt field, with
// sway naming the focused window (foot Ctrl+Shift+V, Qt Ctrl+V) and without
// (Shift+Insert with the primary selection too, as on KWin and GNOME). The
// anchor is wtype typing the same chord bare, with no pause between its
// keys. Per case: arrivals of those sent, how many exactly once, and the time
// from the keystroke command to the text in the window (median and p90).
//
// Usage: bench_wayland_paste [--count N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "daemon/delivery.hpp"
#include "median_timing.hpp"
#include "platform/desktop.hpp"
#include "support/desktop_servers.hpp"
#include "support/support.hpp"
#include "support/wayland_targets.hpp"

namespace parlow {
namespace {

using Clock = std::chrono::steady_clock;
using test::WaylandTarget;

constexpr auto kArrivalWait = std::chrono::seconds(3);

size_t count_of(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

double p90(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 9 / 10)];
}

const char* chord_name(platform::PasteChord chord) {
    switch (chord) {
        case platform::PasteChord::CtrlV:
            return "ctrl+v";
        case platform::PasteChord::CtrlShiftV:
            return "ctrl+shift+v";
        case platform::PasteChord::ShiftInsert:
            return "shift+insert";
    }
    return "?";
}

// wtype's chord with no pause between its keys.
std::vector<std::string> bare_chord(platform::PasteChord chord) {
    switch (chord) {
        case platform::PasteChord::CtrlV:
            return {"wtype", "-M", "ctrl", "-k", "v", "-m", "ctrl"};
        case platform::PasteChord::CtrlShiftV:
            return {"wtype", "-M", "ctrl", "-M", "shift", "-k", "v", "-m", "shift", "-m", "ctrl"};
        case platform::PasteChord::ShiftInsert:
            return {"wtype", "-M", "shift", "-k", "Insert", "-m", "shift"};
    }
    return {};
}

// `count` pastes of distinct texts, each typed by `type` once the text is on
// the clipboard, and the primary selection given back once the text is in
// (or given up); false when the typing itself failed.
bool count_pastes(const std::string& name, WaylandTarget& target, platform::Clipboard& clipboard,
                  int count, const std::function<bool()>& type) {
    // Numbered across runs, since each window keeps what every run typed.
    static int next = 0;
    std::vector<double> times;
    std::vector<std::string> sent;
    for (int i = 0; i < count; ++i) {
        char text[24];
        std::snprintf(text, sizeof text, "<%04d> ", next++);
        sent.emplace_back(text);
        if (!copy_to_clipboard(clipboard, text)) {
            std::fprintf(stderr, "%s: the clipboard refused the text\n", name.c_str());
            return false;
        }
        auto start = Clock::now();
        if (!type()) {
            return false;
        }
        auto deadline = start + kArrivalWait;
        while (Clock::now() < deadline && count_of(target.text(), text) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (count_of(target.text(), text) > 0) {
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        clipboard.give_back_primary();
    }
    // A late or doubled paste shows only at the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string seen = target.text();
    int arrived = 0;
    int once = 0;
    for (const std::string& text : sent) {
        size_t n = count_of(seen, text);
        arrived += n > 0;
        once += n == 1;
    }
    std::printf("%-44s arrived %2d/%d  exactly once %2d/%d", name.c_str(), arrived, count, once,
                count);
    if (times.empty()) {
        std::printf("\n");
    } else {
        std::printf("  median %6.1f ms  p90 %6.1f ms\n", bench::median(times), p90(times));
    }
    return true;
}

bool measure(test::SwayServer& sway, bool readable, int count) {
    if (readable) {
        setenv("SWAYSOCK", sway.ipc_socket().c_str(), 1);
    } else {
        unsetenv("SWAYSOCK");
    }
    std::shared_ptr<platform::Desktop> desktop = platform::open_desktop();
    platform::Clipboard& clipboard = desktop->clipboard();
    bool ok = true;
    for (WaylandTarget::Kind kind : {WaylandTarget::Kind::Foot, WaylandTarget::Kind::Qt}) {
        auto target = WaylandTarget::open(sway, kind);
        if (!target) {
            return false;
        }
        std::string where = target->app_id() + (readable ? ", window read" : ", window unread");
        auto window = desktop->windows().foreground();
        auto keystroke = desktop->paste_tool(platform::PasteTool::Wtype);
        if (!window || !keystroke) {
            std::fprintf(stderr, "%s: no window or no wtype\n", where.c_str());
            return false;
        }
        // What delivery will type, sway's primary selection being there.
        platform::PasteChord typed =
            (*keystroke)->chord_for(*window).value_or(platform::PasteChord::ShiftInsert);
        ok = count_pastes(where + " " + chord_name(typed) + " (ours)", *target, clipboard, count,
                          [&] {
                              auto pasted = paste_keystroke(*desktop, PasteMode::Auto, window);
                              if (!pasted || pasted->outcome != PasteOutcome::Pasted) {
                                  std::fprintf(
                                      stderr, "%s: %s\n", where.c_str(),
                                      pasted ? "not pasted" : pasted.error().format_line().c_str());
                                  return false;
                              }
                              return true;
                          }) &&
             ok;
        // The anchor types the same chord, with the text on both selections
        // where ours served the primary one too.
        ok = count_pastes(
                 where + " " + chord_name(typed) + " (bare wtype)", *target, clipboard, count,
                 [&] {
                     if (typed == platform::PasteChord::ShiftInsert && !clipboard.take_primary()) {
                         return false;
                     }
                     ProcessOptions options;
                     options.argv = bare_chord(typed);
                     options.timeout = std::chrono::seconds(5);
                     auto run = run_process(options);
                     return run && run->success();
                 }) &&
             ok;
    }
    return ok;
}

}  // namespace
}  // namespace parlow

int main(int argc, char** argv) {
    using namespace parlow;
    int count = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--count") {
            count = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    ignore_sigpipe();
    auto sway = test::SwayServer::start();
    if (!sway) {
        std::fprintf(stderr, "bench_wayland_paste: sway did not start\n");
        return 1;
    }
    test::TempDir runtime;
    setenv("WAYLAND_DISPLAY", sway->socket().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    unsetenv("DISPLAY");
    bool ok = true;
    for (bool readable : {true, false}) {
        ok = measure(*sway, readable, count) && ok;
    }
    return ok ? 0 : 1;
}
