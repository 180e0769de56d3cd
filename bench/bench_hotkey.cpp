// From a hotkey press at the X server to the daemon's phase "recording", on a
// private Xvfb with a real parlow-voice-daemon (fake audio, fake model), beside
// two anchors in the same run: the `toggle` request over loopback to the same
// phase (the daemon's own part, without the hotkey), and the bare X path (an
// XTest press until a plain client with the same grab reads its KeyPress).
// Usage: bench_hotkey [program] [presses]
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.hpp"
#include "core/fs.hpp"
#include "core/socket.hpp"
#include "headless_daemon.hpp"
#include "protocol/wire.hpp"
#include "support/desktop_servers.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = parlow::fs;

[[noreturn]] void give_up(const char* why) {
    std::fprintf(stderr, "bench_hotkey: %s\n", why);
    std::exit(1);
}

std::string ask(const parlow::Endpoint& endpoint, const std::string& line) {
    auto stream = parlow::connect_loopback(endpoint.port, std::chrono::seconds(2));
    if (!stream || !parlow::send_all(stream->get(), line)) {
        give_up("the daemon did not take the request");
    }
    auto reply = parlow::read_line(stream->get());
    if (!reply) {
        give_up("no reply");
    }
    return *reply;
}

struct Daemon {
    parlow::Endpoint endpoint;
    std::string status_line;

    bool in(const char* phase) {
        return ask(endpoint, status_line).find(std::string("\"phase\":\"") + phase + "\"") !=
               std::string::npos;
    }
    // Milliseconds from `start` until the phase is reached.
    double until(const char* phase, Clock::time_point start) {
        while (!in(phase)) {
            if (Clock::now() - start > std::chrono::seconds(5)) {
                give_up("the phase never came");
            }
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    void toggle() { ask(endpoint, parlow::request_line("toggle", endpoint.token)); }
    void back_to_idle() {
        toggle();
        until("idle", Clock::now());
    }
};

void tap(Display* x, KeyCode ctrl, KeyCode key, bool down) {
    XTestFakeKeyEvent(x, ctrl, down, CurrentTime);
    XTestFakeKeyEvent(x, key, down, CurrentTime);
}

void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-46s median %.3f ms, p10 %.3f, p90 %.3f, max %.3f (%zu presses)\n", what,
                samples[samples.size() / 2], samples[samples.size() / 10],
                samples[samples.size() * 9 / 10], samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    auto exe = parlow::current_exe();
    std::string program =
        argc > 1 ? argv[1] : (exe->parent_path().parent_path() / "parlow-voice-daemon").string();
    size_t presses = argc > 2 ? std::stoul(argv[2]) : 200;

    fs::path home = parlow::bench::make_bench_home("bench-hotkey");
    auto server = parlow::test::XvfbServer::start();
    if (!server) {
        give_up("no Xvfb");
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    std::vector<float> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * std::sin(2 * 3.14159265f * 440 * i / 16000);
    }
    if (!parlow::write_wav(home / "clip.wav", samples, 16000)) {
        give_up("cannot write the clip");
    }
    setenv("PARLOW_VOICE_FAKE_AUDIO", (home / "clip.wav").c_str(), 1);
    setenv("PARLOW_VOICE_FAKE_MODEL", "bench", 1);
    setenv("PARLOW_VOICE_FAKE_DELIVERY", "1", 1);
    auto started = parlow::bench::start_headless_daemon(program, "bench_hotkey");
    Daemon daemon{started.endpoint, parlow::request_line("status", started.endpoint.token)};
    while (ask(daemon.endpoint, daemon.status_line).find("registering") != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    Display* x = XOpenDisplay(server->display().c_str());
    KeyCode ctrl = XKeysymToKeycode(x, XK_Control_L);
    KeyCode space = XKeysymToKeycode(x, XK_space);
    KeyCode f12 = XKeysymToKeycode(x, XK_F12);

    std::vector<double> hotkey, request, bare;
    for (size_t i = 0; i < presses + 10; ++i) {
        // The press reaches the server with the flush; the sync waits for it.
        tap(x, ctrl, space, true);
        auto start = Clock::now();
        XSync(x, False);
        double ms = daemon.until("recording", start);
        tap(x, ctrl, space, false);
        XSync(x, False);
        daemon.back_to_idle();

        start = Clock::now();
        daemon.toggle();
        double toggle_ms = daemon.until("recording", start);
        daemon.back_to_idle();
        if (i >= 10) {
            hotkey.push_back(ms);
            request.push_back(toggle_ms);
        }
    }

    // The floor: a client of its own grabs ctrl+F12 and waits for the press.
    Display* grabber = XOpenDisplay(server->display().c_str());
    XGrabKey(grabber, f12, ControlMask, DefaultRootWindow(grabber), False, GrabModeAsync,
             GrabModeAsync);
    XSync(grabber, False);
    for (size_t i = 0; i < presses + 10; ++i) {
        tap(x, ctrl, f12, true);
        auto start = Clock::now();
        XFlush(x);
        XEvent event;
        do {
            pollfd fd{ConnectionNumber(grabber), POLLIN, 0};
            while (!XPending(grabber)) {
                poll(&fd, 1, 1000);
            }
            XNextEvent(grabber, &event);
        } while (event.type != KeyPress);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        tap(x, ctrl, f12, false);
        XSync(x, False);
        if (i >= 10) {
            bare.push_back(ms);
        }
    }

    report("hotkey press at the X server -> recording:", hotkey);
    report("toggle request -> recording (no hotkey):", request);
    report("bare XTest press -> KeyPress at a grab:", bare);

    ask(daemon.endpoint, parlow::request_line("quit", daemon.endpoint.token));
    int status = 0;
    waitpid(started.pid, &status, 0);
    XCloseDisplay(grabber);
    XCloseDisplay(x);
    fs::remove_all(home);
    return 0;
}
