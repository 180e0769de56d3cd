#include "support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/process.hpp"
#include "support/support.hpp"

namespace parlow::test {
namespace {

const char* kConfig = R"(load-module module-native-protocol-unix auth-anonymous=1 socket=@SOCKET@
load-module module-null-sink sink_name=parlow_speaker rate=48000 sink_properties=device.description="Parlow\ Test\ Speaker"
load-module module-pipe-source source_name=parlow_mic file=@ROOT@/mic.fifo format=s16le rate=48000 channels=2 source_properties=device.description="Parlow\ Test\ Microphone"
load-module module-pipe-source source_name=parlow_float_mic file=@ROOT@/float-mic.fifo format=float32le rate=44100 channels=1 source_properties=device.description="Parlow\ Test\ Float\ Microphone"
set-default-source parlow_mic
set-default-sink parlow_speaker
)";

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

}  // namespace

PulseServer::PulseServer() {
    // A feeder must see a source that went away as an error, not a signal.
    ignore_sigpipe();
    fs::create_directories(root_ / "runtime");
    fs::create_directories(root_ / "home");
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    {
        std::ofstream config(root_ / "server.pa");
        config << replace_all(replace_all(kConfig, "@SOCKET@", (root_ / "native").string()),
                              "@ROOT@", root_.path().string());
    }

    EnvChanges env = {
        {"HOME", (root_ / "home").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"PULSE_RUNTIME_PATH", (root_ / "runtime").string()},
        {"PULSE_STATE_PATH", (root_ / "home").string()},
        {"PULSE_SERVER", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
    };
    // -n: no system start-up script; the server runs as root only with these flags.
    // A server left behind by a crashed test ends once it has had no client for a while.
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--system=no",
                                     "--exit-idle-time=30",
                                     "--use-pid-file=no",
                                     "--disable-shm=yes",
                                     "--realtime=no",
                                     "--high-priority=no",
                                     "--log-target=stderr",
                                     "-F",
                                     (root_ / "server.pa").string()};
    auto started =
        BackgroundProcess::start({.argv = args, .env = env, .out = root_ / "pulseaudio.log"});
    if (!started) {
        throw std::runtime_error(
            std::string("cannot start pulseaudio (scripts/setup installs it): ") +
            std::strerror(started.error()));
    }
    server_ = std::move(*started);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        if (server_.wait_exit(std::chrono::milliseconds(0))) {
            throw std::runtime_error("pulseaudio ended at start:\n" +
                                     read_text(root_ / "pulseaudio.log"));
        }
        if (fs::exists(root_ / "native")) {
            try {
                pactl({"info"});
                break;
            } catch (const std::runtime_error&) {
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("pulseaudio did not start:\n" +
                                     read_text(root_ / "pulseaudio.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    feeders_.emplace_back([path = root_ / "mic.fifo"](std::stop_token stop) {
        feed_tone(path, 48000, 2, false, stop);
    });
    feeders_.emplace_back([path = root_ / "float-mic.fifo"](std::stop_token stop) {
        feed_tone(path, 44100, 1, true, stop);
    });
}

PulseServer::~PulseServer() {
    stop();
}

void PulseServer::stop() {
    feeders_.clear();
    server_.stop(SIGTERM);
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
