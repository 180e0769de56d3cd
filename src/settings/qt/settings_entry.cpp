/*
 * Starts the settings program: makes sure a daemon answers, settles which process owns the one
 * window, then builds the application and runs its event loop. The order in settings_main carries
 * the design: standard descriptors first, then the daemon, the instance lock, the message handler
 * and last the window. A start that finds the lock taken asks its holder to come forward and ends
 * with status 0. Failures of the daemon, lock, listener or icon font still let the window open.
 */
#include "settings/qt/settings_entry.hpp"

#include <sys/stat.h>

#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <cstdio>
#include <thread>

#include "config/log.hpp"
#include "core/process.hpp"
#include "core/stdio.hpp"
#include "protocol/client.hpp"
#include "settings/qt/appearance.hpp"
#include "settings/qt/single_instance.hpp"
#include "settings/qt/window.hpp"
#include "settings/views/header_mark.hpp"

namespace parlow::settings {
namespace {

constexpr int kWindowIconSize = 256;
constexpr int kTextSize = 16;

// Follows symbolic links, so a link to a regular file counts; a missing path, a folder or a failed
// stat gives false.
bool names_a_file(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Qt ends the process on a fatal error (no display, no platform); the error
// log is told why and the exit status is 1.
void log_fatal(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Messages below fatal don't end the process: debug output is dropped, the rest goes to
    // stderr.
    if (type != QtFatalMsg) {
        if (type != QtDebugMsg) {
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        }
        return;
    }
    // Only the first line goes into the log, so a message of several lines stays one entry.
    QString first = message.section(QLatin1Char('\n'), 0, 0).trimmed();
    write_error_log("settings: " + first.toStdString());
    std::fflush(stderr);
    // _exit runs no exit handlers and flushes no stdio buffers, hence the flush just before it.
    _exit(1);
}

QIcon window_icon() {
    // The QImage only borrows the pixels of `mark`, at 4 bytes each (256 wide gives 1024 bytes a
    // row). copy() gives the image its own memory before `mark` goes out of scope.
    RgbaImage mark = mark_image(kWindowIconSize);
    QImage image(mark.pixels.data(), mark.width, mark.height, mark.width * 4,
                 QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
}

int run_window(int argc, char** argv, const std::optional<InstanceLock>& lock) {
    QApplication app(argc, argv);
    if (!prepare_application(app)) {
        write_error_log(
            "settings: the icon font did not load; the tick and remove marks show as boxes");
    }
    // The application must exist before any widget, and its font is already set, so the window is
    // built with it.
    SettingsWindow window(build_initial_state(), window_services(), system_prefers_dark());
    // Declared after the window, so it is destroyed first: its callback holds a reference to
    // `window`.
    std::unique_ptr<RaiseListener> listener;
    if (lock) {
        auto listening =
            RaiseListener::listen(lock->folder(), [&window] { window.bring_to_front(); });
        if (listening) {
            listener = std::move(*listening);
        } else {
            write_error_log("settings: " + listening.error().format_line());
        }
    }
    window.show();
    return app.exec();
}

}  // namespace

void ensure_daemon(const std::optional<fs::path>& program) {
    if (probe_daemon()) {
        return;
    }
    // The tests run left to right, so `program` is read only once it is known to hold a path.
    if (!program || !program->has_parent_path() ||
        !names_a_file(program->parent_path() / kDaemonProgram)) {
        write_error_log("settings: parlow-voice-daemon is not installed beside this window");
        return;
    }
    fs::path daemon = program->parent_path() / kDaemonProgram;
    ProcessOptions options;
    options.argv = {daemon.string()};
    options.new_session = true;
    options.stdout_mode = StreamMode::Inherit;
    options.stderr_mode = StreamMode::Inherit;
    if (auto started = spawn_detached(options); !started) {
        write_error_log("settings: could not start the daemon: " + started.error().format_line());
        return;
    }
    log_line("settings: started " + daemon.string());
    // 20 probes with 100 ms pauses make the 2 s of the message below, plus the time the probes
    // take themselves.
    for (int probe = 0; probe < kDaemonProbes; ++probe) {
        if (probe_daemon()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kDaemonProbePauseMs));
    }
    write_error_log("settings: the daemon did not answer within 2 s");
}

bool prepare_application(QApplication& app) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setPixelSize(kTextSize);
    app.setFont(font);
    app.setWindowIcon(window_icon());
    QFile icons(QStringLiteral(":/fonts/bootstrap-icons.woff"));
    if (!icons.open(QIODevice::ReadOnly)) {
        return false;
    }
    // A failed load gives -1. The family name is checked too, because the widgets ask for the icon
    // font by exactly that name.
    int id = QFontDatabase::addApplicationFontFromData(icons.readAll());
    return id >= 0 &&
           QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("bootstrap-icons"));
}

int settings_main(int argc, char** argv) {
    // Runs before anything else is opened, so a later lock or socket can't land on descriptor 0, 1
    // or 2.
    reopen_closed_std_fds();
    ignore_sigpipe();
    ensure_daemon(current_exe());

    // Lives until run_window has returned, so the lock is held as long as the window is.
    std::optional<InstanceLock> lock;
    if (auto folder = instance_folder()) {
        auto acquired = InstanceLock::acquire(*folder);
        if (acquired && !*acquired) {
            // Another window runs: bring it forward, whether or not it can be reached.
            QCoreApplication app(argc, argv);
            ask_first_window_to_raise(*folder);
            return 0;
        }
        if (acquired) {
            lock = std::move(*acquired);
        }
    }

    // Must come before QApplication is built, since a missing display is reported as fatal from
    // its constructor.
    qInstallMessageHandler(log_fatal);
    return run_window(argc, argv, lock);
}

}  // namespace parlow::settings
