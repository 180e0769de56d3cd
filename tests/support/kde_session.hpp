#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/background_process.hpp"
#include "support/support.hpp"

// A real KDE Plasma session without a screen for one test: KWin's virtual
// backend, its global-shortcuts daemon and KDE's desktop portal on a session
// bus of their own. KWin and the bus run as a throw-away user (the bus needs
// its passwd entry), which is removed again when the session goes; the bus
// also lets this process in.
namespace parlow::test {

class KdeSession {
  public:
    // Why this machine cannot run one, or "" when it can.
    static std::string missing();
    // Starts the session; nothing (and a message) when it cannot.
    static std::unique_ptr<KdeSession> start();
    ~KdeSession();

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }
    // For WAYLAND_DISPLAY, with runtime_dir() as XDG_RUNTIME_DIR.
    const std::string& wayland_display() const { return display_; }
    const fs::path& runtime_dir() const { return runtime_; }
    // The session's user: the desktop portal serves only its own user's
    // programs, so its clients run as this uid.
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Runs argv as the session's user, in its environment, to completion.
    bool run(std::vector<std::string> argv) const;
    // argv as the session's user, in its environment (a program on KWin).
    std::vector<std::string> as_user(std::vector<std::string> argv) const;
    // argv as the session's user, in the caller's environment.
    std::vector<std::string> as_user_here(std::vector<std::string> argv) const;
    // Makes this (forked) process the session's user on its bus; false when
    // the uid cannot be changed.
    bool become_user() const;

  private:
    KdeSession() = default;
    void end_user_processes() const;

    TempDir dir_;
    std::string user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    fs::path runtime_;
    std::string address_;
    std::string display_ = "wayland-kde";
    BackgroundProcess bus_;
    BackgroundProcess kwin_;
};

}  // namespace parlow::test
