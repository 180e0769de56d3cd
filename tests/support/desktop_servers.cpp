/*
 * Starts Xvfb, dbus-daemon and sway as private servers and holds each back until it can be used.
 * All three go through start_server, which sends their output to files in a temporary folder; Xvfb
 * and dbus-daemon are ready once first_line finds a line there, sway once its sockets exist. A
 * start that fails drops its half-built object, which stops the process. Each class declares its
 * folder before its process, so the process is stopped before the folder object goes.
 */
#include "support/desktop_servers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

namespace parlow::test {
namespace {

// The first line the server writes once it is ready, or nothing within 10 s.
std::optional<std::string> first_line(const fs::path& file, BackgroundProcess& process) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = read_text(file);
        // Text without a newline may be half written, so it is left for the next read.
        if (auto end = text.find('\n'); end != std::string::npos) {
            return text.substr(0, end);
        }
        // A server that has ended will not become ready, so the rest of the ten seconds is not
        // spent on it.
        if (process.wait_exit(std::chrono::milliseconds(0))) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Runs the server under setpriv so that it ends with the test process.
std::optional<BackgroundProcess> start_server(const fs::path& dir, std::vector<std::string> argv) {
    // setpriv sets the parent-death signal and then executes the rest in its own place, so the pid
    // we hold becomes the server's. `argv` may begin with more setpriv options, as sway's does.
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "TERM"});
    write_text(dir / "out", "");
    auto process = BackgroundProcess::start({argv, {}, dir / "out", dir / "err"});
    if (!process) {
        std::cerr << "cannot start " << argv[3] << ": errno " << process.error() << "\n";
        return std::nullopt;
    }
    return std::move(*process);
}

// A display number of its own for each server: Xvfb's lowest free number
// would hand a display a test just stopped to the next test's server, and a
// program still told that DISPLAY would reach a stranger's screen.
int pick_display_number() {
    // The pid spreads test processes over the range, and the atomic step gives each call in one
    // process a new value. For pid 100 the counter starts at 791900, which gives 11900 and display
    // 12900; the next call has 896629, which gives display 27629. Results lie between 1000 and
    // 30999, and unsigned overflow simply wraps.
    static std::atomic<unsigned> next{static_cast<unsigned>(getpid()) * 7919u};
    return 1000 + static_cast<int>(next.fetch_add(104729u) % 30000u);
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::start(const std::vector<std::string>& extra_args) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A new object for each attempt, so no output of the last one can be taken for this one's.
        std::unique_ptr<XvfbServer> server(new XvfbServer);
        std::string number = std::to_string(pick_display_number());
        // -displayfd 1 makes Xvfb write its display number to standard output once it accepts
        // clients. The number is already known, so the line serves only as the sign that it is
        // ready.
        std::vector<std::string> argv = {"Xvfb", ":" + number,  "-displayfd", "1",   "-screen",
                                         "0",    "1280x800x24", "-nolisten",  "tcp", "-noreset"};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        auto process = start_server(server->dir_.path(), argv);
        if (!process) {
            return nullptr;
        }
        server->process_ = std::move(*process);
        if (!first_line(server->dir_ / "out", server->process_)) {
            std::string err = read_text(server->dir_ / "err");
            // Only a number already in use is worth another try; any other error, or silence for
            // ten seconds, ends the search.
            if (err.find("already active") != std::string::npos) {
                continue;
            }
            std::cerr << "Xvfb did not start: " << err << "\n";
            return nullptr;
        }
        server->display_ = ":" + number;
        return server;
    }
    std::cerr << "Xvfb found no free display number\n";
    return nullptr;
}

std::unique_ptr<DbusSession> DbusSession::start() {
    std::unique_ptr<DbusSession> bus(new DbusSession);
    // The session bus's rules without its service folders: a name nobody
    // serves must stay unserved, not start the machine's own portal. Its
    // limits are a desktop session bus's, so a peer may send what one can
    // send there.
    write_text(bus->dir_ / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
                   bus->dir_.path().string() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy>"
                   "<limit name=\"max_incoming_bytes\">1000000000</limit>"
                   "<limit name=\"max_outgoing_bytes\">1000000000</limit>"
                   "<limit name=\"max_message_size\">1000000000</limit></busconfig>\n");
    // --nofork keeps the daemon in the process we watch and stop. --print-address=1 writes the
    // address to standard output, where first_line picks it up both as the result and as the sign
    // of readiness.
    auto process = start_server(
        bus->dir_.path(), {"dbus-daemon", "--config-file=" + (bus->dir_ / "bus.conf").string(),
                           "--nofork", "--nopidfile", "--print-address=1"});
    if (!process) {
        return nullptr;
    }
    bus->process_ = std::move(*process);
    auto address = first_line(bus->dir_ / "out", bus->process_);
    if (!address) {
        std::cerr << "dbus-daemon did not start: " << read_text(bus->dir_ / "err") << "\n";
        return nullptr;
    }
    bus->address_ = *address;
    return bus;
}

std::unique_ptr<SwayServer> SwayServer::start() {
    std::unique_ptr<SwayServer> sway(new SwayServer);
    fs::path run = sway->dir_ / "run";
    fs::create_directories(run);
    // Search permission for others lets the unprivileged uid pass through this folder to `run`
    // without being able to list it.
    fs::permissions(sway->dir_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(run, fs::perms::owner_all);
    write_text(sway->dir_ / "config", "xwayland disable\n");
    // A runtime folder must belong to its user and be closed to others. Giving it away takes
    // root's rights, so without them the start ends here.
    if (chown(run.c_str(), kUid, kUid) != 0) {
        std::cerr << "cannot give " << run << " to uid " << kUid << "\n";
        return nullptr;
    }
    std::string uid = std::to_string(kUid);
    auto process =
        start_server(sway->dir_.path(),
                     {"--reuid", uid, "--regid", uid, "--clear-groups", "env", "-i",
                      "XDG_RUNTIME_DIR=" + run.string(), "HOME=" + run.string(),
                      "PATH=/usr/bin:/bin", "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                      "WLR_LIBINPUT_NO_DEVICES=1", "sway", "-c", (sway->dir_ / "config").string()});
    if (!process) {
        return nullptr;
    }
    sway->process_ = std::move(*process);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(run)) {
            // The socket test matters, as a lock file such as wayland-1.lock begins with the same
            // letters but is a plain file.
            if (entry.is_socket() && entry.path().filename().string().starts_with("wayland-")) {
                sway->socket_ = entry.path().string();
            }
        }
        // Its IPC socket too, for the tests that ask sway about windows.
        if (!sway->socket_.empty() && !sway->ipc_socket().empty()) {
            return sway;
        }
        if (sway->process_.wait_exit(std::chrono::milliseconds(0))) {
            // Leaves for the shared message below, which shows what sway wrote before it ended.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::cerr << "sway did not start: " << read_text(sway->dir_ / "err") << "\n";
    return nullptr;
}

// start also calls this while it polls, so the empty path is a normal answer until sway has made
// the socket.
fs::path SwayServer::ipc_socket() const {
    for (const auto& entry : fs::directory_iterator(dir_ / "run")) {
        if (entry.is_socket() && entry.path().filename().string().starts_with("sway-ipc.")) {
            return entry.path();
        }
    }
    return {};
}

void run_tool(std::vector<std::string> argv) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.timeout = std::chrono::seconds(20);
    auto result = run_process(options);
    // ASSERT_TRUE returns from this function only: the test is marked as failed, but the caller
    // carries on with its next line. When the tool could not be run there is no result to quote,
    // hence the empty text.
    ASSERT_TRUE(result && result->success()) << (result ? result->err : "");
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    run_tool(std::move(args));
}

}  // namespace parlow::test
