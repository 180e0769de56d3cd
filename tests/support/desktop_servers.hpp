#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/background_process.hpp"
#include "support/support.hpp"

// Private desktop servers for one test: an X server and a session bus that
// nobody else uses, stopped when the test lets go of them (and, should the
// test process die, when it does).
namespace parlow::test {

class XvfbServer {
  public:
    // Starts Xvfb on a display number it picks itself, with one 1280x800
    // screen and any further arguments; nothing (and a message on standard
    // error) when it cannot start.
    static std::unique_ptr<XvfbServer> start(const std::vector<std::string>& extra_args = {});

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    XvfbServer() = default;
    TempDir dir_;
    BackgroundProcess process_;
    std::string display_;
};

class DbusSession {
  public:
    // Starts a private session bus; nothing (and a message) when it cannot.
    static std::unique_ptr<DbusSession> start();

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

  private:
    DbusSession() = default;
    TempDir dir_;
    BackgroundProcess process_;
    std::string address_;
};

// A headless sway compositor of its own. sway refuses to run as root, so it
// runs as an unprivileged uid with a runtime folder of that uid's; root's
// clients reach it through the socket's full path.
class SwayServer {
  public:
    static constexpr uid_t kUid = 4242;
    // Starts sway without XWayland; nothing (and a message) when it cannot.
    static std::unique_ptr<SwayServer> start();
    // The socket's full path, for WAYLAND_DISPLAY.
    const std::string& socket() const { return socket_; }
    // Its IPC socket, for SWAYSOCK (swaymsg); empty when it has none.
    fs::path ipc_socket() const;

  private:
    SwayServer() = default;
    TempDir dir_;
    BackgroundProcess process_;
    std::string socket_;
};

// Runs a tool against the test's desktop (setxkbmap, xdotool...); the test
// fails when it fails or takes more than 20 s.
void run_tool(std::vector<std::string> argv);
void xdotool(std::vector<std::string> args);

}  // namespace parlow::test
