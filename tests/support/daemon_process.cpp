/*
 * Starts a daemon under a test's own root folder, learns its port and token from the endpoint file
 * it writes, and talks to it with them. wait_ready is what fills endpoint_, so it has to succeed
 * before talk, request or status are of use. Stopping first asks over that same connection and
 * kills the process only if it stays.
 */
#include "support/daemon_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <thread>

#include "protocol/client.hpp"
#include "support/support.hpp"

namespace parlow::test {

using Clock = std::chrono::steady_clock;

EnvChanges daemon_env(const fs::path& root, bool fake_model) {
    EnvChanges env = isolated_env(root);
    // These entries carry no value, so settings from the tester's own shell do not decide how the
    // daemon behaves. The same goes for the display and session bus below.
    for (const char* prefix : {"PARLOW_VOICE_", "WALRUS_DICTATE_"}) {
        for (const char* name : {"FAKE_MODEL", "FAKE_DECODE", "FAKE_AUDIO", "FAKE_DELIVERY",
                                 "MODEL_DIR", "STREAMING_MODEL_DIR"}) {
            env.emplace_back(std::string(prefix) + name, std::nullopt);
        }
    }
    env.emplace_back("DISPLAY", std::nullopt);
    env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    if (fake_model) {
        env.emplace_back("PARLOW_VOICE_FAKE_MODEL", "hello from the fake model");
    }
    return env;
}

DaemonProcess::DaemonProcess(fs::path root) : DaemonProcess(std::move(root), Options{}) {}

DaemonProcess::DaemonProcess(fs::path root, Options options) : root_(std::move(root)) {
    EnvChanges env = daemon_env(root_, options.fake_model);
    // Appended last, so a test's own entries come after the defaults.
    env.insert(env.end(), options.env.begin(), options.env.end());
    // Read before the start: a file left under the same root by an earlier daemon would otherwise
    // pass for the new one's.
    old_endpoint_ = read_text(data_dir() / "endpoint");

    std::string program = built_program(options.program).string();
    BackgroundProcess::Options run{.argv = options.wrapper,
                                   .env = std::move(env),
                                   .out = root_ / "daemon.out",
                                   .err = root_ / "daemon.err",
                                   .close_std_fds = options.close_std_fds};
    // The wrapper's words come first, then the program as their argument. Without a wrapper the
    // program itself is argv[0].
    run.argv.push_back(program);
    if (options.program == "parlow-voice") {
        run.argv.push_back("daemon");
    }
    auto started = BackgroundProcess::start(run);
    if (!started) {
        ADD_FAILURE() << "could not start " << program << ": " << strerror(started.error());
        // process_ stays empty, so wait_ready gives false and stop does nothing.
        return;
    }
    process_ = std::move(*started);
}

DaemonProcess::~DaemonProcess() {
    stop();
}

bool DaemonProcess::wait_ready(std::chrono::milliseconds limit) {
    bool ready = eventually(
        [&] {
            if (!process_.started() || wait_exit(std::chrono::milliseconds(0))) {
                // True only ends the polling here; the return statement below tells a dead process
                // from a ready one.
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
            // A file that does not parse yet, such as one half written, is read again on the next
            // try.
            return endpoint.has_value();
        },
        limit);
    return ready && !process_.exit_status() && process_.started();
}

std::optional<int> DaemonProcess::wait_exit(std::chrono::milliseconds limit) {
    return process_.wait_exit(limit);
}

void DaemonProcess::stop() {
    if (!process_.started() || process_.exit_status()) {
        return;
    }
    // The port is still 0 if wait_ready never saw an endpoint. Then nobody asks the daemon to
    // quit, and it is killed after the five seconds below.
    if (endpoint_.port != 0) {
        (void)test::talk(endpoint_.port, request("quit"), false, std::chrono::seconds(2));
    }
    if (!wait_exit(std::chrono::seconds(5))) {
        process_.stop(SIGKILL);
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
    return request_line(cmd, endpoint_.token);
}

Reply DaemonProcess::status() const {
    Exchange answer = talk(request("status"));
    auto reply = parse_reply(answer.bytes);
    // A reply that cannot be parsed fails the test but lets it go on with an empty Reply.
    EXPECT_TRUE(reply) << answer.bytes;
    return reply ? *reply : Reply{};
}

}  // namespace parlow::test
