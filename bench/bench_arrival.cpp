// Dictations through the real daemon into real windows, counted as the user
// sees them: for each target window (a Qt field, a GTK entry and xterm on
// Xvfb with openbox; foot and a Qt field on headless sway) a daemon of its
// own transcribes the fixture clip with the fixture model, the hotkey is
// pressed twice as a user would (xdotool on X11, `parlow-voice toggle` on
// sway), and the window itself says what arrived and when. Per target: how
// many dictations arrived, how many exactly once, how often the user's old
// clipboard came back, and the time from the second press to the text in
// the window.
//
// Usage: bench_arrival [--count N] [--only WORD] [--build DIR] [--hold MS];
// --build dictates with the daemon and command line of another build folder,
// --hold keeps the second press down that long on X11, as a slow hand does.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.hpp"
#include "core/process.hpp"
#include "support/background_process.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/fake_curl.hpp"
#include "support/real_runtime.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::contains;
using test::count_of;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::EnvChanges;

// The fixture model hears one "hello" per burst.
constexpr std::string_view kHeard = "hello hello hello";

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::optional<ProcessResult> run(std::vector<std::string> argv, EnvChanges env = {}) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.env = std::move(env);
    options.timeout = 20s;
    auto result = run_process(options);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

// A clipboard tool that forks a server of its own and returns (xclip -i,
// wl-copy): its outputs end with the first process.
void run_serving(std::vector<std::string> argv, EnvChanges env, std::string input) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.env = std::move(env);
    options.stdin_data = std::move(input);
    options.stdout_mode = StreamMode::Null;
    options.stderr_mode = StreamMode::Null;
    options.outputs_end_with_child = true;
    options.timeout = 10s;
    (void)run_process(options);
}

// What a target window printed: the monotonic time of each change and the
// window's whole text after it. Fields print their whole text; terminals
// print the bytes of each read, which add up.
struct Seen {
    std::vector<std::pair<int64_t, std::string>> states;
    bool ready = false;

    const std::string& text() const {
        static const std::string none;
        return states.empty() ? none : states.back().second;
    }
};

std::string unescaped(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
        } else if (line[i + 1] == 'x' && i + 3 < line.size()) {
            out += static_cast<char>(std::stoi(std::string(line.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            out += line[++i];
        }
    }
    return out;
}

Seen read_seen(const fs::path& file, bool adds_up) {
    Seen seen;
    std::string all = test::read_text(file);
    size_t start = 0;
    // A line without its newline is still being written.
    for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
        std::string_view line(all.data() + start, end - start);
        start = end + 1;
        size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        int64_t at = std::stoll(std::string(line.substr(0, space)));
        std::string_view rest = line.substr(space + 1);
        if (rest == "ready" && !seen.ready) {
            seen.ready = true;
            continue;
        }
        std::string text = unescaped(rest);
        seen.states.emplace_back(at, adds_up ? seen.text() + text : text);
    }
    return seen;
}

// A private desktop: how to run its programs, press the hotkey, give a
// window the focus and read or set the clipboard as the user's tools do.
class Desk {
  public:
    virtual ~Desk() = default;
    // Set for the daemon and every program on this desk.
    virtual EnvChanges env() const = 0;
    // For the user's own programs here.
    virtual EnvChanges client_env() const { return env(); }
    virtual bool focus(pid_t pid) = 0;
    // The hotkey as the user gives it, held for `hold` where a key is held;
    // the daemon of `root` gets it (through the command line `cli` where the
    // user binds a key to that).
    virtual void press(const fs::path& root, const fs::path& cli,
                       std::chrono::milliseconds hold) = 0;
    // CLIPBOARD, or with `primary` the primary selection (which xterm pastes).
    virtual void set_clipboard(const std::string& text, bool primary) = 0;
    virtual std::string clipboard(bool primary) = 0;
};

class X11Desk : public Desk {
  public:
    static std::unique_ptr<X11Desk> start() {
        auto desk = std::make_unique<X11Desk>();
        desk->server_ = test::XvfbServer::start();
        if (!desk->server_) {
            return nullptr;
        }
        auto wm = test::BackgroundProcess::start(
            {{"openbox"}, desk->env(), desk->dir_ / "openbox.out", {}});
        if (!wm) {
            std::cerr << "bench_arrival: openbox did not start\n";
            return nullptr;
        }
        desk->window_manager_ = std::move(*wm);
        // openbox names its check window on the root once it manages the screen.
        bool managed = test::eventually([&] {
            auto owner = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, desk->env());
            return owner && contains(owner->out, "window id");
        });
        if (!managed) {
            std::cerr << "bench_arrival: openbox never took the screen\n";
            return nullptr;
        }
        return desk;
    }

    EnvChanges env() const override {
        return {{"DISPLAY", server_->display()}, {"WAYLAND_DISPLAY", std::nullopt}};
    }

    bool focus(pid_t pid) override {
        std::optional<std::string> window;
        test::eventually(
            [&] {
                auto found = run(
                    {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, env());
                if (found && found->success() && !found->out.empty()) {
                    window = found->out.substr(0, found->out.find('\n'));
                }
                return window.has_value();
            },
            20s);
        if (!window) {
            return false;
        }
        auto done = run({"xdotool", "windowactivate", "--sync", *window}, env());
        return done && done->success();
    }

    void press(const fs::path&, const fs::path&, std::chrono::milliseconds hold) override {
        if (hold == 0ms) {
            run({"xdotool", "key", "ctrl+space"}, env());
            return;
        }
        run({"xdotool", "keydown", "ctrl+space"}, env());
        std::this_thread::sleep_for(hold);
        run({"xdotool", "keyup", "ctrl+space"}, env());
    }

    void set_clipboard(const std::string& text, bool primary) override {
        run_serving({"xclip", "-selection", primary ? "primary" : "clipboard", "-i"}, env(), text);
    }

    std::string clipboard(bool primary) override {
        auto read = run(
            {"xclip", "-selection", primary ? "primary" : "clipboard", "-o", "-t", "UTF8_STRING"},
            env());
        return read ? read->out : "";
    }

  private:
    test::TempDir dir_;
    std::unique_ptr<test::XvfbServer> server_;
    test::BackgroundProcess window_manager_;
};

class SwayDesk : public Desk {
  public:
    static std::unique_ptr<SwayDesk> start() {
        auto desk = std::make_unique<SwayDesk>();
        desk->server_ = test::SwayServer::start();
        if (!desk->server_) {
            return nullptr;
        }
        fs::permissions(desk->run_.path(), fs::perms::owner_all);
        return desk;
    }

    EnvChanges env() const override {
        return {{"WAYLAND_DISPLAY", server_->socket()},
                {"DISPLAY", std::nullopt},
                {"SWAYSOCK", server_->ipc_socket().string()}};
    }

    bool focus(pid_t pid) override {
        return test::eventually(
            [&] {
                auto done = run({"swaymsg", "[pid=" + std::to_string(pid) + "]", "focus"}, env());
                return done && done->success();
            },
            20s);
    }

    // The hotkey a sway user binds to `parlow-voice toggle`.
    void press(const fs::path& root, const fs::path& cli, std::chrono::milliseconds) override {
        EnvChanges changes = test::daemon_env(root);
        EnvChanges desk = env();
        changes.insert(changes.end(), desk.begin(), desk.end());
        run({cli.string(), "toggle"}, changes);
    }

    void set_clipboard(const std::string& text, bool primary) override {
        std::vector<std::string> argv = {"wl-copy"};
        if (primary) {
            argv.push_back("--primary");
        }
        run_serving(argv, client_env(), text);
    }

    std::string clipboard(bool primary) override {
        std::vector<std::string> argv = {"wl-paste", "--no-newline"};
        if (primary) {
            argv.push_back("--primary");
        }
        auto read = run(argv, client_env());
        return read ? read->out : "";
    }

    // A runtime folder of their own for the user's programs here.
    EnvChanges client_env() const override {
        EnvChanges changes = env();
        changes.emplace_back("XDG_RUNTIME_DIR", run_.path().string());
        return changes;
    }

  private:
    std::unique_ptr<test::SwayServer> server_;
    test::TempDir run_;
};

struct Target {
    std::string name;
    bool on_sway = false;
    // A terminal: the window's reads add up to its text.
    bool terminal = false;
    // The program, given the file its terminal program writes to.
    std::function<std::vector<std::string>(const fs::path& seen)> argv;
    // The yardstick: the paste chord this window takes, typed by the
    // desktop's own tool, and the selection it pastes.
    std::vector<std::string> paste;
    bool pastes_primary = false;
};

// The daemon's wtype command: with no pauses between the key events wtype
// loses some of them.
const std::vector<std::string> kWtypeCtrlV = {"wtype", "-s", "20", "-M", "ctrl", "-s",
                                              "20",    "-P", "v",  "-s", "20",   "-p",
                                              "v",     "-s", "20", "-m", "ctrl"};

fs::path bench_file(std::string_view name) {
    return fs::path(PARLOW_SOURCE_DIR) / "bench" / name;
}

// Control bytes as ^X, so that a stray ^V shows.
std::string visible(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            out += '^';
            out += static_cast<char>(c + '@');
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<Target> targets() {
    auto qt = [](const fs::path&) {
        return std::vector<std::string>{(fs::path(PARLOW_BIN_DIR) / "bench/arrival_qt_field")};
    };
    auto gtk = [](const fs::path&) {
        return std::vector<std::string>{"/usr/bin/python3", bench_file("arrival_gtk_entry.py")};
    };
    auto tty = [](const fs::path& seen) {
        return std::vector<std::string>{"/usr/bin/python3", bench_file("arrival_tty.py"), seen};
    };
    return {
        {"Qt field (X11)", false, false, qt, {"xdotool", "key", "ctrl+v"}},
        {"GTK entry (X11)", false, false, gtk, {"xdotool", "key", "ctrl+v"}},
        {"xterm (X11)",
         false,
         true,
         [tty](const fs::path& seen) {
             auto argv = tty(seen);
             argv.insert(argv.begin(), {"xterm", "-e"});
             return argv;
         },
         {"xdotool", "key", "shift+Insert"},
         true},
        {"foot (sway)",
         true,
         true,
         [tty](const fs::path& seen) {
             auto argv = tty(seen);
             argv.insert(argv.begin(), "foot");
             return argv;
         },
         {"wtype", "-s", "20", "-M", "ctrl", "-M", "shift", "-s",    "20", "-P",  "v",
          "-s",    "20", "-p", "v",  "-s",   "20", "-m",    "shift", "-m", "ctrl"}},
        {"Qt field (sway)", true, false, qt, kWtypeCtrlV},
    };
}

struct Dictation {
    bool arrived = false;
    bool exactly_once = false;
    bool clipboard_back = false;
    bool primary_back = false;
    double latency_ms = 0;
    double press_ms = 0;  // how long xdotool or the command line took
    // The daemon's own timings, from its status.
    std::optional<float> decode_ms, copy_ms, paste_ms;
    std::string extra;  // what arrived besides one transcript
    std::string log;    // the daemon's log lines of this dictation
};

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// Dictation numbers from their indexes, runs shortened: "1-3,7".
std::string numbered(const std::vector<size_t>& indexes) {
    std::string out;
    for (size_t i = 0; i < indexes.size();) {
        size_t j = i;
        while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1) {
            ++j;
        }
        out += (out.empty() ? "" : ",") + std::to_string(indexes[i] + 1);
        if (j > i) {
            out += "-" + std::to_string(indexes[j] + 1);
        }
        i = j + 1;
    }
    return out;
}

// The milliseconds from `since` to the change that brought the window one
// more transcript than `heard_before`; nothing when none came within 6 s, a
// second more than the daemon keeps a transcript for a window to fetch.
std::optional<double> arrival_after(const std::function<Seen()>& seen, size_t heard_before,
                                    int64_t since) {
    std::optional<double> latency;
    test::eventually(
        [&] {
            for (const auto& [at, text] : seen().states) {
                if (at > since && count_of(text, kHeard) > heard_before) {
                    latency = static_cast<double>(at - since) / 1e6;
                    return true;
                }
            }
            return false;
        },
        6s);
    return latency;
}

struct Run {
    int count = 20;
    std::string only;
    // Where the daemon and the command line come from.
    fs::path programs = PARLOW_BIN_DIR;
    // How long the second press is held.
    std::chrono::milliseconds hold{0};
};

// One target on a fresh desk with a daemon of its own; gives false when
// something other than the delivery did not work.

bool measure(const Target& target, const Run& run_as) {
    const int count = run_as.count;
    const fs::path cli = run_as.programs / "parlow-voice";
    std::unique_ptr<Desk> desk;
    if (target.on_sway) {
        desk = SwayDesk::start();
    } else {
        desk = X11Desk::start();
    }
    if (!desk) {
        std::cerr << target.name << ": the desktop did not start\n";
        return false;
    }
    EnvChanges program_env = desk->client_env();
    program_env.emplace_back("QT_QPA_PLATFORM", target.on_sway ? "wayland" : "xcb");

    test::TempDir dir;
    fs::path seen_file = dir / "seen";
    test::write_text(seen_file, "");
    auto window = test::BackgroundProcess::start({target.argv(seen_file), program_env,
                                                  target.terminal ? dir / "window.out" : seen_file,
                                                  dir / "window.err"});
    if (!window) {
        std::cerr << target.name << ": the window did not start\n";
        return false;
    }
    auto seen = [&] { return read_seen(seen_file, target.terminal); };
    if (!test::eventually([&] { return seen().ready; }, 20s) || !desk->focus(window->pid())) {
        std::cerr << target.name
                  << ": the window did not come up: " << test::read_text(dir / "window.err")
                  << "\n";
        return false;
    }

    fs::path root = dir / "home";
    test::write_text(root / "config" / "parlow-voice" / "config.toml",
                     "tones = false\ncleanup = false\n");
    fs::path model = root / "model";
    fs::copy(fs::path(PARLOW_FIXTURES_DIR) / "batch", model);
    fs::path clip = root / "clip.wav";
    if (!write_wav(clip, test::burst_clip(3), 16000)) {
        return false;
    }
    EnvChanges daemon_env = desk->env();
    daemon_env.insert(daemon_env.end(), {{"PARLOW_VOICE_FAKE_AUDIO", clip.string()},
                                         {"PARLOW_VOICE_MODEL_DIR", model.string()},
                                         {"PARLOW_VOICE_SHERPA_DIR", std::nullopt}});
    test::DaemonProcess daemon(root, {.program = (run_as.programs / "parlow-voice-daemon").string(),
                                      .env = daemon_env,
                                      .fake_model = false});
    if (!daemon.wait_ready()) {
        std::cerr << target.name << ": the daemon did not start: " << daemon.err() << "\n";
        return false;
    }
    // The daemon takes the hotkey once its desktop is open.
    if (!target.on_sway && !test::eventually([&] {
            return daemon.status().hotkey.value_or("").starts_with("ctrl+space \u00b7");
        })) {
        std::cerr << target.name
                  << ": the daemon has no hotkey: " << daemon.status().hotkey.value_or("none")
                  << "\n"
                  << daemon.log();
        return false;
    }

    std::vector<Dictation> dictations;
    for (int k = 1; k <= count; ++k) {
        Dictation dictation;
        std::string old_text = "old clipboard " + std::to_string(k);
        std::string old_primary = "old selection " + std::to_string(k);
        desk->set_clipboard(old_text, false);
        desk->set_clipboard(old_primary, true);
        std::string before = seen().text();
        size_t log_start = daemon.log().size();

        desk->press(root, cli, 0ms);
        if (!test::eventually([&] { return daemon.status().phase == "recording"; })) {
            std::cerr << target.name << ": dictation " << k << " never started recording\n"
                      << daemon.log().substr(log_start);
            return false;
        }
        std::this_thread::sleep_for(200ms);
        int64_t second_press = now_ns();
        desk->press(root, cli, run_as.hold);
        dictation.press_ms = static_cast<double>(now_ns() - second_press) / 1e6;

        auto latency = arrival_after(seen, count_of(before, kHeard), second_press);
        dictation.arrived = latency.has_value();
        dictation.latency_ms = latency.value_or(0);
        // Read only after the window took its text: a read is a fetch too.
        test::eventually([&] {
            return contains(daemon.log().substr(log_start), "delivered ") &&
                   daemon.status().phase == "idle";
        });
        dictation.clipboard_back =
            test::eventually([&] { return desk->clipboard(false) == old_text; }, 8s);
        dictation.primary_back = desk->clipboard(true) == old_primary;
        if (auto status = daemon.status(); status.timings) {
            dictation.decode_ms = status.timings->decode_ms;
            dictation.copy_ms = status.timings->copy_ms;
            dictation.paste_ms = status.timings->paste_ms;
        }
        // A second copy or a stray key would come soon after the first.
        std::this_thread::sleep_for(300ms);
        std::string after = seen().text();
        std::string added =
            after.starts_with(before) ? after.substr(before.size()) : "(replaced) " + after;
        std::string expected = std::string(kHeard) + " ";
        dictation.exactly_once = added == expected;
        if (!dictation.exactly_once) {
            dictation.extra = added;
        }
        dictation.log = daemon.log().substr(log_start);
        dictations.push_back(std::move(dictation));
    }

    // The yardstick: the transcript put on the selection by the desktop's
    // own tool, then the window's paste chord typed by its own tool, timed
    // from that tool's start.
    std::vector<double> yardstick;
    int yardstick_once = 0;
    const std::string transcript = std::string(kHeard) + " ";
    for (int k = 1; k <= count; ++k) {
        std::string before = seen().text();
        desk->set_clipboard(transcript, target.pastes_primary);
        int64_t start = now_ns();
        run(target.paste, desk->client_env());
        if (auto latency = arrival_after(seen, count_of(before, kHeard), start)) {
            yardstick.push_back(*latency);
        }
        std::this_thread::sleep_for(300ms);
        std::string after = seen().text();
        yardstick_once += after.starts_with(before) && after.substr(before.size()) == transcript;
    }

    std::vector<double> latencies, decodes, copies, pastes, presses;
    int arrived = 0, once = 0, back = 0, primary_back = 0;
    // The dictations that went wrong, by what the user saw.
    std::map<std::string, std::vector<size_t>> faults;
    for (size_t i = 0; i < dictations.size(); ++i) {
        const Dictation& d = dictations[i];
        arrived += d.arrived;
        once += d.exactly_once;
        back += d.clipboard_back;
        primary_back += d.primary_back;
        presses.push_back(d.press_ms);
        if (d.arrived) {
            latencies.push_back(d.latency_ms);
        }
        for (auto [from, into] : {std::pair{&d.decode_ms, &decodes}, std::pair{&d.copy_ms, &copies},
                                  std::pair{&d.paste_ms, &pastes}}) {
            if (*from) {
                into->push_back(**from);
            }
        }
        if (!d.exactly_once) {
            faults["the window got \"" + visible(d.extra) + "\""].push_back(i);
        }
        if (!d.clipboard_back) {
            faults["the old clipboard did not come back"].push_back(i);
        }
        if (!d.primary_back) {
            faults["the old primary selection did not come back"].push_back(i);
        }
    }
    std::printf(
        "%s: arrived %d/%d, exactly once %d/%d; old clipboard back %d/%d, old primary "
        "selection back %d/%d\n",
        target.name.c_str(), arrived, count, once, count, back, count, primary_back, count);
    if (latencies.empty()) {
        std::printf("    second press to text: nothing arrived\n");
    } else {
        std::printf(
            "    second press to text: median %.1f ms, p90 %.1f ms (medians: the pressing "
            "tool ran %.1f ms; the daemon's decode %.1f ms, copy %.1f ms, paste %.1f ms)\n",
            percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(presses, 0.5),
            percentile(decodes, 0.5), percentile(copies, 0.5), percentile(pastes, 0.5));
    }
    std::string tool;
    for (const std::string& word : target.paste) {
        tool += (tool.empty() ? "" : " ") + word;
    }
    std::printf("    yardstick (%s): arrived exactly once %d/%d", tool.c_str(), yardstick_once,
                count);
    if (!yardstick.empty()) {
        std::printf(", to text: median %.1f ms, p90 %.1f ms", percentile(yardstick, 0.5),
                    percentile(yardstick, 0.9));
        if (!latencies.empty()) {
            std::printf("; ours / yardstick (medians) %.2f",
                        percentile(latencies, 0.5) / percentile(yardstick, 0.5));
        }
    }
    std::printf("\n");
    // Each fault once, with the daemon's log of its first case.
    for (const auto& [what, which] : faults) {
        std::printf("    %s: dictations %s; the daemon's log of the first:\n%s", what.c_str(),
                    numbered(which).c_str(), dictations[which.front()].log.c_str());
    }
    std::fflush(stdout);
    return true;
}

}  // namespace
}  // namespace parlow

int main(int argc, char** argv) {
    using namespace parlow;
    Run run_as;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--count") {
            run_as.count = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--only") {
            run_as.only = argv[i + 1];
        } else if (flag == "--hold") {
            run_as.hold = std::chrono::milliseconds(std::max(0, std::atoi(argv[i + 1])));
        } else if (flag == "--build") {
            run_as.programs = fs::absolute(argv[i + 1]);
        }
    }
    if (!fs::exists(test::vendor_runtime())) {
        std::cerr << "bench_arrival: the recogniser runtime is not in vendor/sherpa/lib\n";
        return 1;
    }
    ignore_sigpipe();
    // Nothing reaches out: no cleanup is asked for, and curl answers nothing.
    test::FakeCurl curl;
    curl.answer("", "curl: (6) Could not resolve host", 6);
    bool ok = true;
    for (const Target& target : targets()) {
        if (run_as.only.empty() || contains(target.name, run_as.only)) {
            ok = measure(target, run_as) && ok;
        }
    }
    return ok ? 0 : 1;
}
