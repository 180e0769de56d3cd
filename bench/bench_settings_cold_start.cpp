// The settings window's cold start on Qt's offscreen platform: from spawning
// a new process to its window's first frame painted, with a headless daemon
// answering the probe. The process is this program again in its window role,
// which goes through the program's own start-up steps and then says when the
// first frame is done. The anchor is the same program in a role that shows a
// bare Qt window holding a list of 10,000 items.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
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
constexpr const char* kAnchorRole = "--anchor";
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

int anchor_role(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QListWidget(&window);
    QStringList items;
    for (int i = 0; i < 10'000; ++i) {
        items << QStringLiteral("transcript number %1").arg(i);
    }
    list->addItems(items);
    layout->addWidget(list);
    window.resize(700, 640);
    FirstFrame first_frame;
    window.installEventFilter(&first_frame);
    window.show();
    return app.exec();
}

double start_ms(const std::string& self, const char* role_flag) {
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
    std::string role = role_flag;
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
    if (argc > 1 && std::string(argv[1]) == kAnchorRole) {
        return anchor_role(argc, argv);
    }
    std::string self = current_exe()->string();
    std::string daemon_program =
        (current_exe()->parent_path().parent_path() / "parlow-voice-daemon").string();
    fs::path home = bench::make_bench_home("bench-settings-start");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("PARLOW_VOICE_FAKE_MODEL", "bench", 1);
    auto daemon = bench::start_headless_daemon(daemon_program, "bench_settings_cold_start");

    for (int i = 0; i < kWarmUps; ++i) {
        start_ms(self, kWindowRole);
        start_ms(self, kAnchorRole);
    }
    // The two alternate, so a machine busy for a while slows both alike.
    std::vector<double> ours, anchor;
    for (int i = 0; i < kStarts; ++i) {
        ours.push_back(start_ms(self, kWindowRole));
        anchor.push_back(start_ms(self, kAnchorRole));
    }
    auto median = [](std::vector<double>& samples) {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    };
    double ours_ms = median(ours);
    double anchor_ms = median(anchor);
    std::printf(
        "process start to first painted frame, median of %d starts: settings window %.1f ms "
        "(min %.1f, max %.1f), bare Qt window with a 10,000-item list %.1f ms (min %.1f, max "
        "%.1f), ratio %.2fx\n",
        kStarts, ours_ms, ours.front(), ours.back(), anchor_ms, anchor.front(), anchor.back(),
        ours_ms / anchor_ms);

    kill(daemon.pid, SIGTERM);
    int status = 0;
    waitpid(daemon.pid, &status, 0);
    fs::remove_all(home);
    return 0;
}
