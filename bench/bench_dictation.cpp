// Latency of a dictation as the user meets it, on parlow-voice-daemon running
// headless with FAKE_MODEL (a 20 ms decode) and a one-second FAKE_AUDIO clip:
// from the first toggle to the status phase "recording", and from the second
// toggle to the log's "delivered" line (clip prepared, decoded, rules run,
// copied, pasted or not, history written).
// Usage: bench_dictation [program] [dictations]
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "headless_daemon.hpp"
#include "protocol/client.hpp"
#include "wav.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = parlow::fs;

[[noreturn]] void give_up(const char* why) {
    std::fprintf(stderr, "bench_dictation: %s\n", why);
    std::exit(1);
}

parlow::Reply ask(const parlow::Endpoint& endpoint, std::string_view cmd) {
    auto reply = parlow::exchange(endpoint.port, cmd, endpoint.token);
    if (!reply || !reply->ok) {
        give_up("the daemon did not answer");
    }
    return *reply;
}

size_t count_delivered(const fs::path& log) {
    auto text = parlow::read_file(log);
    size_t count = 0;
    if (text) {
        for (size_t at = text->find("] delivered "); at != std::string::npos;
             at = text->find("] delivered ", at + 1)) {
            ++count;
        }
    }
    return count;
}

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
        return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))];
    };
    std::printf("%-36s median %7.2f ms  p90 %7.2f ms  max %7.2f ms  (%zu runs)\n", what, at(0.5),
                at(0.9), ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    auto exe = parlow::current_exe();
    std::string program =
        argc > 1 ? argv[1] : (exe->parent_path().parent_path() / "parlow-voice-daemon").string();
    size_t runs = argc > 2 ? std::stoul(argv[2]) : 50;

    fs::path home = parlow::bench::make_bench_home("bench-dictation");
    setenv("PARLOW_VOICE_FAKE_MODEL", "hello from the benchmark", 1);
    unsetenv("PARLOW_VOICE_FAKE_DECODE");
    unsetenv("PARLOW_VOICE_FAKE_DELIVERY");

    fs::create_directories(home / "config" / "parlow-voice");
    if (!parlow::write_file_atomic(home / "config" / "parlow-voice" / "config.toml",
                                   "tones = false\nhistory = true\n", 0600)) {
        give_up("could not write config.toml");
    }
    std::vector<float> clip(16000);
    for (size_t i = 0; i < clip.size(); ++i) {
        clip[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
    }
    fs::path wav = home / "clip.wav";
    if (!parlow::write_wav(wav, clip, 16000)) {
        give_up("could not write the clip");
    }
    setenv("PARLOW_VOICE_FAKE_AUDIO", wav.c_str(), 1);

    auto daemon = parlow::bench::start_headless_daemon(program, "bench_dictation");
    const parlow::Endpoint& endpoint = daemon.endpoint;
    fs::path log = home / "data" / "parlow-voice" / "log";

    std::vector<double> to_recording;
    std::vector<double> to_delivered;
    for (size_t run = 0; run < runs; ++run) {
        auto pressed = Clock::now();
        ask(endpoint, "toggle");
        while (ask(endpoint, "status").phase != "recording") {
        }
        to_recording.push_back(elapsed_ms(pressed));

        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        size_t before = count_delivered(log);
        pressed = Clock::now();
        ask(endpoint, "toggle");
        while (count_delivered(log) == before) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (elapsed_ms(pressed) > 5000) {
                give_up("no delivered line within 5 s");
            }
        }
        to_delivered.push_back(elapsed_ms(pressed));
        while (ask(endpoint, "status").phase != "idle") {
        }
        // Past the clipboard restore, so each run starts alike.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    ask(endpoint, "quit");
    int status = 0;
    waitpid(daemon.pid, &status, 0);
    fs::remove_all(home);

    report("toggle to phase recording", to_recording);
    report("second toggle to delivered line", to_delivered);
    std::printf("(the fake decode itself takes 20 ms of the second figure)\n");
    return 0;
}
