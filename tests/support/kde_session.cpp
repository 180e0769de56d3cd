/*
 * Builds and tears down a throw-away KDE session. start() adds a system user, prepares its
 * folders, then brings up the bus, KWin and the bus's activation environment in that order,
 * because each step fills members that the next one reads. Programs reach the session by having
 * their argv prefixed: as_user_here() switches the ids through setpriv, and as_user() puts a clean
 * environment on top of that. A step that fails returns nullptr, and the destructor then undoes
 * whatever was already set up.
 */
#include "support/kde_session.hpp"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/process.hpp"

namespace parlow::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKwin = "/usr/bin/kwin_wayland";
constexpr const char* kKdePortal = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kQtWayland =
    "/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so";

// The session bus of Debian's session.conf, but open to root as well.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Folds "could not be run" and "exited with another status than 0" into one false. The reason is
// dropped, so callers print their own message.
bool run_quietly(const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.argv = argv;
    options.timeout = 30s;
    auto result = run_process(options);
    return result && result->exit_code == 0;
}

// Polls every 20 ms, for up to 20 s, until the daemon has created its socket file. The path is
// looked at before the process, so a file that is there counts even if the process has just ended.
bool wait_for(const fs::path& path, BackgroundProcess& process) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline;) {
        if (fs::exists(path)) {
            return true;
        }
        // A zero wait only asks whether the process has ended, so a daemon that dies at startup is
        // reported at once instead of after the full 20 s.
        if (process.wait_exit(0ms)) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

// Names only the first obstacle found, with root checked before the files, because useradd and the
// change of uid both depend on it.
std::string KdeSession::missing() {
    if (geteuid() != 0) {
        return "a KDE session for another user needs root";
    }
    for (const char* program : {kKwin, kKdePortal, kPortal, "/usr/sbin/useradd", "/usr/bin/setpriv",
                                "/usr/bin/dbus-daemon", "/usr/bin/gdbus"}) {
        if (access(program, X_OK) != 0) {
            return std::string("a KDE session needs ") + program;
        }
    }
    // Without Qt's Wayland platform, KDE's portal aborts.
    if (access(kQtWayland, R_OK) != 0) {
        return std::string("a KDE session needs ") + kQtWayland;
    }
    return "";
}

// setpriv changes its own ids and then executes the rest of argv in the same process. Clearing the
// groups drops root's supplementary ones, and the parent-death signal sends the program SIGTERM if
// the test dies without running the destructor.
std::vector<std::string> KdeSession::as_user_here(std::vector<std::string> argv) const {
    std::vector<std::string> out = {"setpriv",
                                    "--reuid",
                                    std::to_string(uid_),
                                    "--regid",
                                    std::to_string(gid_),
                                    "--clear-groups",
                                    "--pdeathsig",
                                    "TERM"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// The result nests as setpriv, then env -i, then argv. env -i starts from nothing, so no variable
// of the root test process reaches the program and whatever it needs has to be listed here.
std::vector<std::string> KdeSession::as_user(std::vector<std::string> argv) const {
    std::vector<std::string> out = as_user_here(
        {"env", "-i", "HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + runtime_.string(),
         "XDG_CURRENT_DESKTOP=KDE", "PATH=/usr/bin:/bin", "WAYLAND_DISPLAY=" + display_,
         "QT_QPA_PLATFORM=wayland", "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1"});
    // The address is still empty while the bus daemon itself is being started, so that one command
    // goes without the variable.
    if (!address_.empty()) {
        out.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    }
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

bool KdeSession::run(std::vector<std::string> argv) const {
    return run_quietly(as_user(std::move(argv)));
}

std::unique_ptr<KdeSession> KdeSession::start() {
    // The object owns the session from the first step on, so each early return below runs the
    // destructor on the part that exists.
    std::unique_ptr<KdeSession> session(new KdeSession);
    KdeSession& s = *session;
    // The process id keeps test processes that run side by side apart. Within one process the name
    // is the same each time, so a second session can start only after the first is gone.
    s.user_ = "pvkde" + std::to_string(getpid());
    if (!run_quietly({"useradd", "-M", "-N", "-d", (s.dir_ / "home").string(), "-s",
                      "/usr/sbin/nologin", s.user_})) {
        std::cerr << "kde session: useradd " << s.user_ << " failed\n";
        // With an empty name the destructor skips userdel, so it does not remove an account that
        // this session did not create.
        s.user_.clear();
        return nullptr;
    }
    passwd* entry = getpwnam(s.user_.c_str());
    if (!entry) {
        std::cerr << "kde session: no passwd entry for " << s.user_ << "\n";
        return nullptr;
    }
    // Until this assignment uid_ is 0, which the destructor takes to mean that there are no user
    // processes to end.
    s.uid_ = entry->pw_uid;
    s.gid_ = entry->pw_gid;
    // The session's user has to pass through this folder to reach its home, the runtime folder,
    // bus.conf and the copy of KWin.
    chmod(s.dir_.path().c_str(), 0755);
    s.runtime_ = s.dir_ / "run";
    // useradd -M made no home, so both folders are created here and handed to the user, who must
    // be able to create the sockets in "run". Mode 0700 is what XDG_RUNTIME_DIR is required to
    // have.
    for (const fs::path& folder : {s.dir_ / "home", s.runtime_}) {
        fs::create_directories(folder);
        chown(folder.c_str(), s.uid_, entry->pw_gid);
        chmod(folder.c_str(), 0700);
    }
    // A copy without the file capability, which the sandbox may not grant.
    fs::path kwin = s.dir_ / "kwin_wayland";
    // File capabilities live in an extended attribute, which copy_file does not carry over.
    fs::copy_file(kKwin, kwin);
    chmod(kwin.c_str(), 0755);
    fs::path socket = s.runtime_ / "bus";
    std::string config = kBusConfig;
    // 8 is the length of the "@SOCKET@" placeholder.
    config.replace(config.find("@SOCKET@"), 8, socket.string());
    write_text(s.dir_ / "bus.conf", config);
    chmod((s.dir_ / "bus.conf").c_str(), 0644);

    // --nofork keeps the daemon in the process that is started here, so wait_for() can notice its
    // death and stop() reaches it.
    auto bus = BackgroundProcess::start(
        {s.as_user({"dbus-daemon", "--config-file=" + (s.dir_ / "bus.conf").string(), "--nofork",
                    "--nopidfile"}),
         {},
         s.dir_ / "bus.log"});
    // The comma expression moves the process into the member before waiting, so the destructor
    // stops it even when the socket does not appear.
    if (!bus || (s.bus_ = std::move(*bus), !wait_for(socket, s.bus_))) {
        std::cerr << "kde session: the bus did not start: " << read_text(s.dir_ / "bus.log")
                  << "\n";
        return nullptr;
    }
    // From here on as_user() passes the address along, which puts KWin and everything sent through
    // run() on this bus.
    s.address_ = "unix:path=" + socket.string();
    // KWin creates its socket under XDG_RUNTIME_DIR with the name given to --socket, so the file
    // to wait for is run/wayland-kde.
    auto kwin_process = BackgroundProcess::start(
        {s.as_user({kwin.string(), "--virtual", "--no-lockscreen", "--socket", s.display_,
                    "--width", "1024", "--height", "768"}),
         {},
         s.dir_ / "kwin.log"});
    if (!kwin_process ||
        (s.kwin_ = std::move(*kwin_process), !wait_for(s.runtime_ / s.display_, s.kwin_))) {
        std::cerr << "kde session: KWin did not start: " << read_text(s.dir_ / "kwin.log") << "\n";
        return nullptr;
    }
    // The portal started by the bus must find the compositor.
    if (!s.run({"dbus-update-activation-environment", "WAYLAND_DISPLAY=" + s.display_,
                "QT_QPA_PLATFORM=wayland", "XDG_CURRENT_DESKTOP=KDE",
                "XDG_RUNTIME_DIR=" + s.runtime_.string()})) {
        std::cerr << "kde session: the bus's activation environment could not be set\n";
        return nullptr;
    }
    return session;
}

// What the bus started for the session (portals, the shortcuts daemon) ends
// with it; whatever is left of the throw-away user's is ended by its id.
void KdeSession::end_user_processes() const {
    // Each round scans /proc afresh, since processes may still start others while they end. Rounds
    // 0 to 24 send SIGTERM for about half a second, and rounds 25 to 49 send SIGKILL. uid_ must
    // not be 0 here, or root's own processes would match.
    for (int round = 0; round < 50; ++round) {
        bool any = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            struct stat info {};
            std::string name = entry.path().filename().string();
            // Only all-digit names are processes. A failing stat means that the process went away
            // during the scan.
            if (name.find_first_not_of("0123456789") != std::string::npos ||
                stat(entry.path().c_str(), &info) != 0 || info.st_uid != uid_) {
                continue;
            }
            any = true;
            kill(static_cast<pid_t>(std::stoi(name)), round < 25 ? SIGTERM : SIGKILL);
        }
        if (!any) {
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// KWin goes before the bus it is connected to. The remaining processes must end before userdel,
// which refuses to remove a user who still has some running.
KdeSession::~KdeSession() {
    kwin_.stop(SIGTERM, 2s);
    bus_.stop(SIGTERM, 2s);
    if (!user_.empty()) {
        if (uid_ != 0) {
            end_user_processes();
        }
        run_quietly({"userdel", user_});
    }
}

// The uid changes last, because setgroups() and setgid() need the root rights that setuid() gives
// up. A false return can leave the groups already changed, so the process should not carry on as
// if nothing had happened.
bool KdeSession::become_user() const {
    if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) {
        return false;
    }
    // The portal reads /proc/<pid>/root, which a changed uid hides until the
    // process is dumpable again.
    prctl(PR_SET_DUMPABLE, 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
}

}  // namespace parlow::test
