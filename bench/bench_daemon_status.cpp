// Round trip of one `status` request to a running daemon, as a client makes
// it: connect, send the request line, read the reply, close. Starts
// parlow-voice-daemon headless in a temporary home.
// Usage: bench_daemon_status [program] [requests]
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "core/socket.hpp"
#include "headless_daemon.hpp"
#include "protocol/client.hpp"
#include "protocol/endpoint.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = parlow::fs;

// Makes one request on a fresh connection and returns the milliseconds from before the connect
// until the reply has been read and its start checked. The value is computed before the stream is
// destroyed, so that teardown is not counted. Any failure ends the whole process, since a missing
// sample would distort the percentiles.
double exchange_ms(const parlow::Endpoint& endpoint, const std::string& line) {
    auto start = Clock::now();
    auto stream = parlow::connect_loopback(endpoint.port, std::chrono::seconds(2));
    if (!stream || !parlow::send_all(stream->get(), line)) {
        std::fprintf(stderr, "bench_daemon_status: the daemon did not take the request\n");
        std::exit(1);
    }
    auto reply = parlow::read_line(stream->get());
    // The trailing comma means that at least one more field must follow ok; a bare {"ok":true} is
    // refused.
    if (!reply || !reply->starts_with("{\"ok\":true,")) {
        std::fprintf(stderr, "bench_daemon_status: no status reply\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    auto exe = parlow::current_exe();
    // Without an argument the daemon is looked for one directory above the benchmark's own:
    // build/bench/x leads to build/parlow-voice-daemon.
    std::string program =
        argc > 1 ? argv[1] : (exe->parent_path().parent_path() / "parlow-voice-daemon").string();
    size_t requests = argc > 2 ? std::stoul(argv[2]) : 1000;

    fs::path home = parlow::bench::make_bench_home("bench-daemon");
    // Set before the start, because a child process inherits the environment as it stands when it
    // is launched.
    setenv("PARLOW_VOICE_FAKE_MODEL", "bench", 1);
    auto daemon = parlow::bench::start_headless_daemon(program, "bench_daemon_status");
    const parlow::Endpoint& endpoint = daemon.endpoint;
    std::string line = parlow::request_line("status", endpoint.token);
    // These 50 exchanges are thrown away, so that first-use costs on either side stay out of the
    // samples.
    for (int i = 0; i < 50; ++i) {
        exchange_ms(endpoint, line);
    }
    std::vector<double> samples;
    for (size_t i = 0; i < requests; ++i) {
        samples.push_back(exchange_ms(endpoint, line));
    }
    // The percentiles are read by index and need sorted samples: with 1000 requests they are
    // elements 500, 900 and 990.
    std::sort(samples.begin(), samples.end());
    std::printf(
        "status round trip over %zu requests: median %.3f ms, p90 %.3f ms, p99 %.3f ms, "
        "min %.3f ms\n",
        samples.size(), samples[samples.size() / 2], samples[samples.size() * 9 / 10],
        samples[samples.size() * 99 / 100], samples.front());

    // The quit reply has to pass the same check as a status reply. Waiting for the process to exit
    // before removing its home keeps the daemon from using files while they are being deleted.
    exchange_ms(endpoint, parlow::request_line("quit", endpoint.token));
    int status = 0;
    waitpid(daemon.pid, &status, 0);
    fs::remove_all(home);
    return 0;
}
