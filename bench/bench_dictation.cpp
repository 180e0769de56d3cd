// Latency of a dictation as the user meets it, on parlow-voice-daemon running
// headless with FAKE_MODEL (a 20 ms decode) and a FAKE_AUDIO clip: from the
// first toggle to the status phase "recording", and from the second toggle to
// the log's "delivered" line (clip prepared, decoded, rules run, copied,
// pasted or not, history written). The clips are one second of 16 kHz mono,
// and 60 s and 300 s of 48 kHz stereo, the microphone's own format; the
// figure that matters for long takes is the second one less the decode time
// the daemon reports (goal: under 50 ms at 60 s).
// Usage: bench_dictation [program] [dictations of the 1 s clip]
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "headless_daemon.hpp"
#include "protocol/client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = parlow::fs;

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "bench_dictation: %s\n", why.c_str());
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

void report(const std::string& what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
        return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))];
    };
    std::printf("%-44s median %8.2f ms  p90 %8.2f ms  max %8.2f ms  (%zu runs)\n", what.c_str(),
                at(0.5), at(0.9), ms.back(), ms.size());
}

struct Clip {
    const char* name;
    double seconds;
    uint32_t rate;
    unsigned channels;
    size_t runs;
};

// The 1 s clip through our own writer; the stereo ones through sox, as our
// writer only writes mono.
void write_clip(const Clip& clip, const fs::path& wav) {
    if (clip.channels == 1) {
        auto n = static_cast<size_t>(clip.seconds * clip.rate);
        std::vector<float> samples(n);
        for (size_t i = 0; i < n; ++i) {
            samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) /
                                         static_cast<float>(clip.rate));
        }
        if (!parlow::write_wav(wav, samples, clip.rate)) {
            give_up("could not write the clip");
        }
        return;
    }
    parlow::ProcessOptions sox;
    sox.argv = {"sox",
                "-n",
                "-r",
                std::to_string(clip.rate),
                "-c",
                std::to_string(clip.channels),
                "-b",
                "16",
                wav.string(),
                "synth",
                std::to_string(clip.seconds),
                "sine",
                "440",
                "sine",
                "660",
                "vol",
                "0.3"};
    auto made = parlow::run_process(sox);
    if (!made || !made->success()) {
        give_up("sox could not write the " + std::string(clip.name) + " clip");
    }
}

void run_clip(const std::string& program, const fs::path& home, const Clip& clip) {
    fs::path wav = home / "clip.wav";
    write_clip(clip, wav);
    setenv("PARLOW_VOICE_FAKE_AUDIO", wav.c_str(), 1);

    auto daemon = parlow::bench::start_headless_daemon(program, "bench_dictation");
    const parlow::Endpoint& endpoint = daemon.endpoint;
    fs::path log = home / "data" / "parlow-voice" / "log";

    std::vector<double> to_recording;
    std::vector<double> to_delivered;
    std::vector<double> beyond_decode;
    for (size_t run = 0; run < clip.runs; ++run) {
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
            if (elapsed_ms(pressed) > 20000) {
                give_up("no delivered line within 20 s");
            }
        }
        double delivered = elapsed_ms(pressed);
        to_delivered.push_back(delivered);
        parlow::Reply idle = ask(endpoint, "status");
        while (idle.phase != "idle") {
            idle = ask(endpoint, "status");
        }
        if (!idle.timings) {
            give_up("the status carries no timings");
        }
        beyond_decode.push_back(delivered - idle.timings->decode_ms);
        // Past the clipboard restore, so each run starts alike.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    ask(endpoint, "quit");
    int status = 0;
    waitpid(daemon.pid, &status, 0);
    // The next daemon must not be found through this one's endpoint.
    fs::remove(home / "data" / "parlow-voice" / "endpoint");
    fs::remove(wav);
    fs::remove(log);

    std::string name = clip.name;
    report(name + ": toggle to phase recording", to_recording);
    report(name + ": second toggle to delivered line", to_delivered);
    report(name + ": the same beyond the decode", beyond_decode);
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
    const Clip clips[] = {
        {"1 s 16 kHz mono", 1.0, 16000, 1, runs},
        {"60 s 48 kHz stereo", 60.0, 48000, 2, 20},
        {"300 s 48 kHz stereo", 300.0, 48000, 2, 8},
    };
    for (const Clip& clip : clips) {
        run_clip(program, home, clip);
    }
    fs::remove_all(home);
    std::printf(
        "(the fake decode itself takes 20 ms of the second figure; FAKE_AUDIO mixes a\n"
        " stereo file to mono when the capture opens, so stereo costs the first one)\n");
    return 0;
}
