// The settings window's cold start on Qt's offscreen platform: from spawning
// a new process to its window's first frame painted, with a headless daemon
// answering the probe. The process is this program again in its window role,
// which goes through the program's own start-up steps and then says when the
// first frame is done.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "headless_daemon.hpp"
#include "protocol/client.hpp"
#include "settings/qt/appearance.hpp"
#include "settings/qt/settings_entry.hpp"
#include "settings/qt/single_instance.hpp"
#include "settings/qt/window.hpp"

namespace {

using namespace parlow;
using namespace parlow::settings;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowRole = "--window";
constexpr int kSignalFd = 3;
constexpr int kWarmUps = 2;
constexpr int kStarts = 20;

// Writes one byte to the parent once the window's first frame has been
// painted: the paint event is seen, and the byte goes when the event loop
// turns again, after the whole frame.
class FirstFrame : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                char done = 1;
                if (write(kSignalFd, &done, 1) != 1) {
                    _exit(1);
                }
                _exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

int window_role(int argc, char** argv) {
    ensure_daemon(current_exe());
    std::optional<InstanceLock> lock;
    if (auto folder = instance_folder()) {
        if (auto acquired = InstanceLock::acquire(*folder); acquired && *acquired) {
            lock = std::move(*acquired);
        }
    }
    QApplication app(argc, argv);
    prepare_application(app);
    SettingsWindow window(build_initial_state(), window_services(), system_prefers_dark());
    std::unique_ptr<RaiseListener> listener;
    if (lock) {
        if (auto listening = RaiseListener::listen(lock->folder(), [] {})) {
            listener = std::move(*listening);
        }
    }
    FirstFrame first_frame;
    window.installEventFilter(&first_frame);
    window.show();
    return app.exec();
}

double start_ms(const std::string& self) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("bench_settings_cold_start: pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kSignalFd);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = self;
    std::string role = kWindowRole;
    char* args[] = {path.data(), role.data(), nullptr};
    pid_t pid = 0;
    auto start = Clock::now();
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "bench_settings_cold_start: could not start %s\n", path.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char done = 0;
    ssize_t got = read(fds[0], &done, 1);
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != 1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_settings_cold_start: the window never painted\n");
        std::exit(1);
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kWindowRole) {
        return window_role(argc, argv);
    }
    std::string self = current_exe()->string();
    std::string daemon_program =
        (current_exe()->parent_path().parent_path() / "parlow-voice-daemon").string();
    fs::path home = bench::make_bench_home("bench-settings-start");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("PARLOW_VOICE_FAKE_MODEL", "bench", 1);
    auto daemon = bench::start_headless_daemon(daemon_program, "bench_settings_cold_start");

    for (int i = 0; i < kWarmUps; ++i) {
        start_ms(self);
    }
    std::vector<double> samples;
    for (int i = 0; i < kStarts; ++i) {
        samples.push_back(start_ms(self));
    }
    std::sort(samples.begin(), samples.end());
    std::printf(
        "settings window, process start to first painted frame over %d starts: median %.1f ms, "
        "min %.1f ms, max %.1f ms\n",
        kStarts, samples[samples.size() / 2], samples.front(), samples.back());

    kill(daemon.pid, SIGTERM);
    int status = 0;
    waitpid(daemon.pid, &status, 0);
    fs::remove_all(home);
    return 0;
}
