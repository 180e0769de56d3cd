/*
 * Runs a real daemon as a child process for the tests and talks to it as a client would. The
 * constructor builds the environment and spawns the program; wait_ready then watches the endpoint
 * file until its text changes and parses, and keeps the port and token. talk, request and status
 * use that endpoint, so wait_ready has to succeed before they are of use. wait_exit reaps the
 * child once and remembers its status, so that stop, which the destructor also calls, leaves a
 * finished process alone.
 */
#include "daemon_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>

#include "cli/daemon_client.hpp"
#include "support/support.hpp"

extern char** environ;

namespace parlow::test {
namespace {

using Clock = std::chrono::steady_clock;

// The map leaves one entry per name, so a later change replaces an earlier one as well as the
// inherited value. Splitting at the first equals sign keeps the rest in the value: A=b=c is the
// name A with the value b=c.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        size_t eq = text.find('=');
        if (eq != std::string_view::npos) {
            values[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            values[name] = *value;
        } else {
            values.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : values) {
        out.push_back(name + "=" + value);
    }
    return out;
}

}  // namespace

EnvChanges daemon_env(const fs::path& root, bool fake_model) {
    EnvChanges env = isolated_env(root);
    for (const char* prefix : {"PARLOW_VOICE_", "WALRUS_DICTATE_"}) {
        for (const char* name : {"FAKE_MODEL", "FAKE_DECODE", "FAKE_AUDIO", "FAKE_DELIVERY",
                                 "MODEL_DIR", "STREAMING_MODEL_DIR"}) {
            env.emplace_back(std::string(prefix) + name, std::nullopt);
        }
    }
    env.emplace_back("DISPLAY", std::nullopt);
    env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    // Has to come after the loop above, which unsets this same name: environment_with applies
    // changes in order, so the last one holds.
    if (fake_model) {
        env.emplace_back("PARLOW_VOICE_FAKE_MODEL", "hello from the fake model");
    }
    return env;
}

// The check runs before the clock is looked at, so it is tried at least once whatever the limit,
// and a slow check can overrun it.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!check()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

DaemonProcess::DaemonProcess(fs::path root) : DaemonProcess(std::move(root), Options{}) {}

DaemonProcess::DaemonProcess(fs::path root, Options options) : root_(std::move(root)) {
    EnvChanges env = daemon_env(root_, options.fake_model);
    env.insert(env.end(), options.env.begin(), options.env.end());
    // Read before the spawn, so that wait_ready can tell an endpoint left by an earlier daemon
    // from the one this child writes.
    old_endpoint_ = read_text(data_dir() / "endpoint");

    std::string program = built_program(options.program).string();
    std::vector<std::string> args = {program};
    if (options.program == "parlow-voice") {
        args.push_back("daemon");
    }
    std::vector<std::string> envs = environment_with(env);
    // These arrays point into args and envs, so neither vector may change until posix_spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : envs) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = (root_ / "daemon.out").string();
    std::string err = (root_ / "daemon.err").string();
    if (options.close_std_fds) {
        for (int fd = 0; fd <= 2; ++fd) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "could not start " << program << ": " << strerror(rc);
        pid_ = -1;
    }
}

DaemonProcess::~DaemonProcess() {
    stop();
}

bool DaemonProcess::wait_ready(std::chrono::milliseconds limit) {
    bool ready = eventually(
        [&] {
            // An exited child ends the wait at once instead of using up the limit; the final
            // return then turns that into false.
            if (pid_ < 0 || wait_exit(std::chrono::milliseconds(0))) {
                return true;
            }
            std::string text = read_text(data_dir() / "endpoint");
            if (text == old_endpoint_) {
                return false;
            }
            auto endpoint = parse_endpoint(text);
            if (endpoint) {
                endpoint_ = *endpoint;
            }
            return endpoint.has_value();
        },
        limit);
    return ready && !exit_status_ && pid_ >= 0;
}

// A limit of zero still polls once. Death by a signal is reported as 128 plus its number, so
// SIGKILL, 9, gives 137.
std::optional<int> DaemonProcess::wait_exit(std::chrono::milliseconds limit) {
    if (exit_status_ || pid_ < 0) {
        return exit_status_;
    }
    auto deadline = Clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_status_;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void DaemonProcess::stop() {
    if (pid_ < 0 || exit_status_) {
        return;
    }
    // Port 0 means no endpoint was ever read, so there is nowhere to send a quit and only the wait
    // and the kill remain.
    if (endpoint_.port != 0) {
        (void)test::talk(endpoint_.port, request("quit"), false, std::chrono::seconds(2));
    }
    if (!wait_exit(std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        wait_exit(std::chrono::seconds(5));
    }
}

std::string DaemonProcess::err() const {
    return read_text(root_ / "daemon.err");
}

std::string DaemonProcess::log() const {
    return read_text(data_dir() / "log");
}

Exchange DaemonProcess::talk(std::string_view request, bool close_sending) const {
    return test::talk(endpoint_.port, request, close_sending);
}

std::string DaemonProcess::request(std::string_view cmd) const {
    return cli::request_line(cmd, endpoint_.token);
}

Reply DaemonProcess::status() const {
    Exchange answer = talk(request("status"));
    auto reply = cli::parse_reply(answer.bytes);
    // A reply that does not parse fails the test even when the caller is only polling through
    // eventually.
    EXPECT_TRUE(reply) << answer.bytes;
    return reply ? *reply : Reply{};
}

}  // namespace parlow::test
