// Round trip of one `status` request to a running daemon, as a client makes
// it: connect, send the request line, read the reply, close. Starts
// parlow-voice-daemon headless in a temporary home.
// Usage: bench_daemon_status [program] [requests]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/daemon_client.hpp"
#include "core/fs.hpp"
#include "core/socket.hpp"
#include "daemon/protocol.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = parlow::fs;

double exchange_ms(const parlow::Endpoint& endpoint, const std::string& line) {
    auto start = Clock::now();
    auto stream = parlow::connect_loopback(endpoint.port, std::chrono::seconds(2));
    if (!stream || !parlow::send_all(stream->get(), line)) {
        std::fprintf(stderr, "bench_daemon_status: the daemon did not take the request\n");
        std::exit(1);
    }
    auto reply = parlow::read_line(stream->get());
    if (!reply || !reply->starts_with("{\"ok\":true,")) {
        std::fprintf(stderr, "bench_daemon_status: no status reply\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    auto exe = parlow::current_exe();
    std::string program =
        argc > 1 ? argv[1] : (exe->parent_path().parent_path() / "parlow-voice-daemon").string();
    size_t requests = argc > 2 ? std::stoul(argv[2]) : 1000;

    char pattern[] = "/tmp/bench-daemon-XXXXXX";
    fs::path home = mkdtemp(pattern);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("PARLOW_VOICE_FAKE_MODEL", "bench", 1);
    unsetenv("PARLOW_VOICE_CONFIG");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* args[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "bench_daemon_status: could not start %s\n", program.c_str());
        return 1;
    }
    std::optional<parlow::Endpoint> endpoint;
    for (int i = 0; i < 500 && !endpoint; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        endpoint = parlow::read_endpoint();
    }
    if (!endpoint) {
        std::fprintf(stderr, "bench_daemon_status: no endpoint file\n");
        kill(pid, SIGKILL);
        return 1;
    }
    std::string line = parlow::cli::request_line("status", endpoint->token);
    for (int i = 0; i < 50; ++i) {
        exchange_ms(*endpoint, line);
    }
    std::vector<double> samples;
    for (size_t i = 0; i < requests; ++i) {
        samples.push_back(exchange_ms(*endpoint, line));
    }
    std::sort(samples.begin(), samples.end());
    std::printf(
        "status round trip over %zu requests: median %.3f ms, p90 %.3f ms, p99 %.3f ms, "
        "min %.3f ms\n",
        samples.size(), samples[samples.size() / 2], samples[samples.size() * 9 / 10],
        samples[samples.size() * 99 / 100], samples.front());

    exchange_ms(*endpoint, parlow::cli::request_line("quit", endpoint->token));
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(home);
    return 0;
}
