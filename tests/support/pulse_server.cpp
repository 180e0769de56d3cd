#include "support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/process.hpp"
#include "support/desktop_servers.hpp"
#include "support/support.hpp"

namespace parlow::test {
namespace {

// The server's devices, as module arguments both servers read alike.
struct Module {
    const char* name;
    const char* args;
};
const Module kModules[] = {
    {"module-null-sink",
     "sink_name=parlow_speaker rate=48000 "
     "sink_properties='device.description=\"Parlow Test Speaker\"'"},
    {"module-pipe-source",
     "source_name=parlow_mic file=@ROOT@/mic.fifo format=s16le rate=48000 channels=2 "
     "source_properties='device.description=\"Parlow Test Microphone\"'"},
    {"module-pipe-source",
     "source_name=parlow_float_mic file=@ROOT@/float-mic.fifo format=float32le rate=44100 "
     "channels=1 source_properties='device.description=\"Parlow Test Float Microphone\"'"},
};
constexpr const char* kDefaults[][2] = {{"set-default-source", "parlow_mic"},
                                        {"set-default-sink", "parlow_speaker"}};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Writes the sine into a pipe source as a sound card would deliver it: in real
// time, a little ahead, never waiting for the server. When the server falls
// behind, the tone pauses rather than skipping samples, so it stays one
// unbroken sine however busy the machine is.
void feed_tone(const fs::path& fifo, uint32_t rate, unsigned channels, bool as_float,
               const std::stop_token& stop) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const double step = 2.0 * M_PI * 440.0 / rate;
    const size_t frame_bytes = channels * (as_float ? sizeof(float) : sizeof(int16_t));
    uint64_t made = 0;
    auto start = std::chrono::steady_clock::now();
    std::vector<unsigned char> pending;
    auto append = [&](const void* sample, size_t size) {
        auto* p = static_cast<const unsigned char*>(sample);
        pending.insert(pending.end(), p, p + size);
    };
    const size_t limit = frame_bytes * rate / 4;
    while (!stop.stop_requested()) {
        double ahead =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + 0.02;
        auto target = static_cast<uint64_t>(ahead * rate);
        for (; made < target && pending.size() < limit; ++made) {
            double value = 0.5 * std::sin(step * static_cast<double>(made % rate));
            for (unsigned c = 0; c < channels; ++c) {
                if (as_float) {
                    float sample = static_cast<float>(value);
                    append(&sample, sizeof sample);
                } else {
                    auto sample = static_cast<int16_t>(std::lround(value * 32767.0));
                    append(&sample, sizeof sample);
                }
            }
        }
        ssize_t n = write(fd, pending.data(), pending.size());
        if (n < 0 && errno != EAGAIN) {
            break;
        }
        pending.erase(pending.begin(), pending.begin() + std::max<ssize_t>(n, 0));
        if (made < target) {
            // The server held back: the clock waits with the tone.
            start += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(target - made) / rate));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
}

// Which server the machine has: pulseaudio when it is there, else PipeWire
// with its PulseAudio service. PARLOW_TEST_SOUND_SERVER=pulseaudio or
// =pipewire picks one.
bool use_pipewire() {
    if (const char* chosen = std::getenv("PARLOW_TEST_SOUND_SERVER"); chosen && *chosen) {
        std::string_view name(chosen);
        if (name != "pulseaudio" && name != "pipewire") {
            throw std::runtime_error("PARLOW_TEST_SOUND_SERVER is " + std::string(name) +
                                     ", not pulseaudio or pipewire");
        }
        return name == "pipewire";
    }
    return !find_in_path("pulseaudio") && find_in_path("pipewire-pulse");
}

}  // namespace

PulseServer::PulseServer() {
    // A feeder must see a source that went away as an error, not a signal.
    ignore_sigpipe();
    fs::create_directories(root_ / "runtime");
    fs::create_directories(root_ / "home");
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    if (use_pipewire()) {
        start_pipewire();
    } else {
        start_pulseaudio();
    }
    wait_until_serving();
    feeders_.emplace_back([path = root_ / "mic.fifo"](std::stop_token stop) {
        feed_tone(path, 48000, 2, false, stop);
    });
    feeders_.emplace_back([path = root_ / "float-mic.fifo"](std::stop_token stop) {
        feed_tone(path, 44100, 1, true, stop);
    });
}

EnvChanges PulseServer::server_env() const {
    return {
        {"HOME", (root_ / "home").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"XDG_CONFIG_HOME", (root_ / "home" / "config").string()},
        {"XDG_STATE_HOME", (root_ / "home" / "state").string()},
        {"PULSE_RUNTIME_PATH", (root_ / "runtime").string()},
        {"PULSE_STATE_PATH", (root_ / "home").string()},
        {"PULSE_SERVER", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", bus_ ? std::optional(bus_->address()) : std::nullopt},
    };
}

void PulseServer::start_server(const std::string& name, std::vector<std::string> argv,
                               EnvChanges env) {
    // Ends with the test process, should that end without stopping it.
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM"});
    auto started = BackgroundProcess::start(
        {.argv = argv, .env = std::move(env), .out = root_ / (name + ".log")});
    if (!started) {
        throw std::runtime_error("cannot start " + name +
                                 " (scripts/setup installs it): " + std::strerror(started.error()));
    }
    servers_.push_back({name, std::move(*started)});
}

void PulseServer::start_pulseaudio() {
    std::string script = "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                         (root_ / "native").string() + "\n";
    for (const Module& module : kModules) {
        script += std::string("load-module ") + module.name + " " +
                  replace_all(module.args, "@ROOT@", root_.path().string()) + "\n";
    }
    for (const auto& [command, name] : kDefaults) {
        script += std::string(command) + " " + name + "\n";
    }
    write_text(root_ / "server.pa", script);
    // -n: no system start-up script; the server runs as root only with these flags.
    // A server left behind by a crashed test ends once it has had no client for a while.
    start_server("pulseaudio",
                 {"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=30",
                  "--use-pid-file=no", "--disable-shm=yes", "--realtime=no", "--high-priority=no",
                  "--log-target=stderr", "-F", (root_ / "server.pa").string()},
                 server_env());
}

// PipeWire, its session manager (which links streams to devices and keeps
// the defaults) and its PulseAudio service, on a bus of their own. The
// service listens on the same socket as pulseaudio would.
void PulseServer::start_pipewire() {
    bus_ = DbusSession::start();
    if (!bus_) {
        throw std::runtime_error("no session bus for pipewire");
    }
    write_text(root_ / "home" / "config" / "pipewire" / "pipewire-pulse.conf.d" / "socket.conf",
               "pulse.properties = { server.address = [ \"unix:" + (root_ / "native").string() +
                   "\" ] }\n");
    // Only the devices made here: the machine's own sound cards, cameras and
    // Bluetooth belong to the desktop's server, not to a test's. (Read after
    // the packaged settings, before the files that act on them.)
    fs::path session = root_ / "home" / "config" / "wireplumber";
    write_text(session / "main.lua.d" / "51-test-devices-only.lua",
               "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
               "libcamera_monitor.enabled = false\n");
    write_text(session / "bluetooth.lua.d" / "51-test-devices-only.lua",
               "bluez_monitor.enabled = false\n");
    EnvChanges env = server_env();
    env.emplace_back("PIPEWIRE_RUNTIME_DIR", (root_ / "runtime").string());
    start_server("pipewire", {"pipewire"}, env);
    // The other two connect to it at once, and give up when it is not there yet.
    bool listening = eventually([&] {
        return fs::exists(root_ / "runtime" / "pipewire-0") ||
               servers_.back().second.wait_exit(std::chrono::milliseconds(0));
    });
    if (!listening || servers_.back().second.exit_status()) {
        throw std::runtime_error("pipewire did not start:\n" + server_logs());
    }
    start_server("wireplumber", {"wireplumber"}, env);
    start_server("pipewire-pulse", {"pipewire-pulse"}, env);
}

std::string PulseServer::server_logs() const {
    std::string logs;
    for (const auto& [name, process] : servers_) {
        logs += "--- " + name + ":\n" + read_text(root_ / (name + ".log"));
    }
    return logs;
}

// Until a client can connect and, on PipeWire, the devices are in and the
// defaults are taken (which needs the session manager up).
void PulseServer::wait_until_serving() {
    bool pipewire = bus_ != nullptr;
    bool devices_loaded = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        for (auto& [name, process] : servers_) {
            if (process.wait_exit(std::chrono::milliseconds(0))) {
                throw std::runtime_error(name + " ended at start:\n" + server_logs());
            }
        }
        if (fs::exists(root_ / "native")) {
            try {
                if (!pipewire) {
                    pactl({"info"});
                    return;
                }
                if (!devices_loaded) {
                    for (const Module& module : kModules) {
                        load_module(module.name,
                                    {replace_all(module.args, "@ROOT@", root_.path().string())});
                    }
                    devices_loaded = true;
                }
                for (const auto& [command, name] : kDefaults) {
                    pactl({command, name});
                }
                std::string info = pactl({"info"});
                if (info.find("Default Source: parlow_mic\n") != std::string::npos &&
                    info.find("Default Sink: parlow_speaker\n") != std::string::npos) {
                    return;
                }
            } catch (const std::runtime_error&) {
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the sound server did not start:\n" + server_logs());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseServer::~PulseServer() {
    stop();
}

void PulseServer::stop() {
    feeders_.clear();
    // The service clients talk to goes first, so they see the server vanish.
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) {
        it->second.stop(SIGTERM);
    }
}

std::vector<std::pair<std::string, std::optional<std::string>>> PulseServer::client_env() const {
    return {{"PULSE_SERVER", "unix:" + (root_ / "native").string()}};
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.argv = {"pactl"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = client_env();
    options.env.emplace_back("LC_ALL", "C");
    options.timeout = std::chrono::seconds(10);
    auto result = run_process(options);
    if (!result) {
        throw std::runtime_error("pactl: " + result.error().format_line());
    }
    if (!result->success()) {
        throw std::runtime_error("pactl failed (" + result->describe() + "): " + result->err);
    }
    return result->out;
}

std::string PulseServer::load_module(const std::string& name,
                                     const std::vector<std::string>& args) const {
    std::vector<std::string> words = {"load-module", name};
    words.insert(words.end(), args.begin(), args.end());
    std::string index = pactl(words);
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) {
        index.pop_back();
    }
    return index;
}

void PulseServer::unload_module(const std::string& index) const {
    pactl({"unload-module", index});
}

std::string PulseServer::source_module(const std::string& source_name) const {
    std::istringstream listing(pactl({"list", "sources"}));
    std::string line;
    bool in_source = false;
    while (std::getline(listing, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) {
            continue;
        }
        std::string_view field = std::string_view(line).substr(start);
        if (field.starts_with("Name: ")) {
            in_source = field.substr(6) == source_name;
        } else if (in_source && field.starts_with("Owner Module: ")) {
            return std::string(field.substr(14));
        }
    }
    throw std::runtime_error("no source named " + source_name);
}

}  // namespace parlow::test
