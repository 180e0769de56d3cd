#pragma once

// A parlow-voice-daemon run headless in a temporary home, for the benchmarks
// that time it from outside as a client would.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "core/fs.hpp"
#include "protocol/endpoint.hpp"

extern char** environ;

namespace parlow::bench {

// Points this process's per-user folders (and so the daemon's) into a new
// temporary folder, without a desktop; gives that folder.
inline fs::path make_bench_home(const char* name) {
    std::string pattern = "/tmp/" + std::string(name) + "-XXXXXX";
    fs::path home = mkdtemp(pattern.data());
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    unsetenv("PARLOW_VOICE_CONFIG");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return home;
}

struct HeadlessDaemon {
    pid_t pid = 0;
    Endpoint endpoint;
};

// Starts `program` with this process's environment and waits for its
// endpoint file; the benchmark ends when it does not come up.
inline HeadlessDaemon start_headless_daemon(const std::string& program, const char* name) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = program;
    char* args[] = {path.data(), nullptr};
    HeadlessDaemon daemon;
    if (posix_spawn(&daemon.pid, path.c_str(), &actions, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "%s: could not start %s\n", name, path.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::optional<Endpoint> endpoint;
    for (int i = 0; i < 500 && !endpoint; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        endpoint = read_endpoint();
    }
    if (!endpoint) {
        std::fprintf(stderr, "%s: no endpoint file\n", name);
        kill(daemon.pid, SIGKILL);
        std::exit(1);
    }
    daemon.endpoint = *endpoint;
    return daemon;
}

}  // namespace parlow::bench
