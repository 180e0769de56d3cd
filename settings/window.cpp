/*
 * Runs the settings window as a message loop: dispatch lets update change the state, redraws the
 * view from it, then runs the task that update returned. Messages come from the renderer's
 * callback, a timer, the key filter and finished jobs. Jobs work on another thread, but their
 * answers are queued back, so the state is touched only on the window's thread.
 */
#include "settings/window.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "core/process.hpp"
#include "settings/clipboard.hpp"
#include "settings/views.hpp"

namespace parlow::settings {
namespace {

constexpr std::string_view kNoReleaseSite = "No release site is configured.";
constexpr std::string_view kNoSuggestions = "Rule suggestions are not part of this build yet.";

// Qt reports Shift+Tab as Key_Backtab, so that key counts as Tab with shift held. Keys other than
// Tab leave `named` at its default.
KeyPress key_press_of(const QKeyEvent& event) {
    KeyPress key;
    if (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) {
        key.named = "Tab";
    }
    key.shift = event.key() == Qt::Key_Backtab || (event.modifiers() & Qt::ShiftModifier);
    return key;
}

}  // namespace

Services window_services() {
    Services services;
    // Both jobs answer at once with an error, so whoever waits for the outcome still gets one.
    services.suggest_job = [](Config, OneShotSender<SuggestionOutcome> sender) {
        sender.send(SuggestionOutcome(std::unexpect, std::string(kNoSuggestions)));
    };
    services.release_check_job = [](OneShotSender<ReleaseOutcome> sender) {
        sender.send(ReleaseOutcome(std::unexpect, std::string(kNoReleaseSite)));
    };
    services.update_status_text = [](const std::optional<std::string>& newer) {
        return newer ? "Parlow Voice " + *newer + " is available." : "Parlow Voice is up to date.";
    };
    services.open_download_page = []() -> Result<void> {
        std::string_view origin = PARLOW_RELEASE_ORIGIN;
        if (origin.empty()) {
            return fail(std::string(kNoReleaseSite));
        }
        ProcessOptions options;
        options.argv = {"xdg-open", std::string(origin) + "/download"};
        return with_context(spawn_detached(options), "open the download page");
    };
    services.set_clipboard_text = set_clipboard_text;
    return services;
}

SettingsWindow::SettingsWindow(State state, Services services, bool system_dark)
    : state_(std::move(state)),
      services_(std::move(services)),
      system_dark_(system_dark),
      renderer_(this, [this](Message message) { dispatch(std::move(message)); }) {
    setWindowTitle(QStringLiteral("Parlow Voice"));
    resize(700, 640);
    // Installed on the application, the filter sees key presses whichever widget has the focus,
    // but also those of other windows, which eventFilter must sort out.
    qApp->installEventFilter(this);
    connect(&tick_, &QTimer::timeout, this, [this] { dispatch(msg::Tick{}); });
    tick_.start(kTickMs);
    rebuild();
}

SettingsWindow::~SettingsWindow() {
    // Removed here, before the members that eventFilter uses are destroyed.
    qApp->removeEventFilter(this);
}

// The view is rebuilt before the task runs, so that a focus move acts on the widgets of the new
// state.
void SettingsWindow::dispatch(Message message) {
    Task task = settings::update(state_, std::move(message), services_);
    rebuild();
    run(std::move(task));
}

void SettingsWindow::run(Task task) {
    if (auto* job = std::get_if<Job>(&task)) {
        // The pointer turns null when the window is destroyed, so a late answer is dropped. The
        // call is queued on qApp because the window may already be gone when the worker finishes.
        QPointer<SettingsWindow> self(this);
        run_job_on_thread(std::move(*job), [self](Message message) {
            // The worker's answer is handled on the window's own thread.
            QMetaObject::invokeMethod(
                qApp,
                [self, message = std::move(message)]() mutable {
                    if (self) {
                        self->dispatch(std::move(message));
                    }
                },
                Qt::QueuedConnection);
        });
    } else if (auto* move = std::get_if<FocusMove>(&task)) {
        renderer_.move_focus(*move == FocusMove::Next);
    }
}

void SettingsWindow::rebuild() {
    renderer_.set_theme(window_theme(state_.appearance, system_dark_));
    renderer_.render(view_window(state_, system_dark_));
}

void SettingsWindow::bring_to_front() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            // Returning true consumes the key, so Qt's own Tab handling does not move the focus a
            // second time.
            if (auto message = focus_keys(key_press_of(*static_cast<QKeyEvent*>(event)))) {
                dispatch(std::move(*message));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace parlow::settings
