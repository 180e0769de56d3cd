#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "protocol/endpoint.hpp"
#include "protocol/wire.hpp"
#include "support/background_process.hpp"
#include "support/peer.hpp"

namespace parlow::test {

// A real daemon process with every per-user folder under `root`, its
// standard output and error in files there. It is always stopped at the end:
// asked to quit, then killed.
class DaemonProcess {
  public:
    struct Options {
        std::string program = "parlow-voice";   // or "parlow-voice-daemon"
        EnvChanges env = {};                    // applied after the isolated folders
        bool fake_model = true;                 // sets PARLOW_VOICE_FAKE_MODEL
        bool close_std_fds = false;             // starts it with 0, 1 and 2 closed
        std::vector<std::string> wrapper = {};  // runs it through this (another user's setpriv)
    };

    explicit DaemonProcess(fs::path root);
    DaemonProcess(fs::path root, Options options);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Waits until the daemon has written a new endpoint file (or has ended).
    bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The exit status once it has ended within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void stop();

    pid_t pid() const { return process_.pid(); }
    const Endpoint& endpoint() const { return endpoint_; }
    fs::path data_dir() const { return root_ / "data" / "parlow-voice"; }
    fs::path config_file() const { return root_ / "config" / "parlow-voice" / "config.toml"; }
    std::string err() const;
    std::string log() const;

    // One raw exchange with the daemon.
    Exchange talk(std::string_view request, bool close_sending = false) const;
    // A request line with the daemon's token.
    std::string request(std::string_view cmd) const;
    // The status reply as the client reads it.
    Reply status() const;

  private:
    fs::path root_;
    BackgroundProcess process_;
    std::string old_endpoint_;
    Endpoint endpoint_;
};

// The environment of a process run with every per-user folder under `root`.
EnvChanges daemon_env(const fs::path& root, bool fake_model = true);

}  // namespace parlow::test
