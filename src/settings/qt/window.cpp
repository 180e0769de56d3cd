/*
 * Turns clicks, key presses, timer ticks and workers' answers into Messages and sends them down
 * one path, dispatch. There update changes state_, rebuild draws the tree from it, and run carries
 * out the returned task, whose answer comes back later as another Message. Everything touching
 * state_ or the widgets happens on the GUI thread. The other methods deal with the desktop:
 * fitting the window to the screen, raising it, and asking before a clear or a close loses
 * something.
 */
#include "settings/qt/window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "settings/core/release_check.hpp"
#include "settings/core/suggest.hpp"
#include "settings/qt/clipboard.hpp"
#include "settings/views/views.hpp"

namespace parlow::settings {
namespace {

// Qt reports Shift+Tab as Key_Backtab, often as a key of its own, so both keys are named "Tab" and
// Backtab counts as shifted whatever the modifiers say. Other keys get no name here, and
// focus_keys then ignores them.
KeyPress key_press_of(const QKeyEvent& event) {
    KeyPress key;
    if (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) {
        key.named = "Tab";
    }
    key.shift = event.key() == Qt::Key_Backtab || (event.modifiers() & Qt::ShiftModifier);
    return key;
}

}  // namespace

// The site is read once and copied into the closures, so the check, the status text and the
// download page agree on it and nothing refers to this function's locals after it returns.
Services window_services() {
    std::optional<ReleaseSite> site = configured_release_site();
    std::string host = site ? std::string(site->host()) : std::string();
    Services services;
    services.suggest_job = suggest_job;
    services.release_check_job = [site](OneShotSender<ReleaseOutcome> sender) {
        release_check_job(site, std::move(sender));
    };
    services.update_status_text = [host](const std::optional<std::string>& newer) {
        return update_status_text(host, newer);
    };
    services.open_download_page = [site] { return open_download_page(site); };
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
    // The filter sits on the application because key presses go to the focused child widget, not
    // to the window.
    qApp->installEventFilter(this);
    connect(&tick_, &QTimer::timeout, this, [this] { dispatch(msg::Tick{}); });
    tick_.start(kTickMs);
    // Draws the first tree now; otherwise the window would stay empty until the first message, a
    // tick 400 ms later.
    rebuild();
}

SettingsWindow::~SettingsWindow() {
    // Done before the members are destroyed, so that no event reaches eventFilter while renderer_
    // and state_ are being torn down.
    qApp->removeEventFilter(this);
}

// The order matters: the tree is redrawn before the task runs, so a focus move works on the
// widgets of the new state. A clear that is not confirmed returns before update and changes
// nothing.
void SettingsWindow::dispatch(Message message) {
    if (std::holds_alternative<msg::ClearHistory>(message) && !clear_confirmed()) {
        return;
    }
    Task task = settings::update(state_, std::move(message), services_);
    rebuild();
    run(std::move(task));
}

void SettingsWindow::run(Task task) {
    if (auto* job = std::get_if<Job>(&task)) {
        // The worker carries only this weak pointer. It is tested in the queued call on the GUI
        // thread, where the window is also destroyed, so an answer that comes after the window has
        // gone is dropped.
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
    // The theme is worked out again each time, so a changed appearance shows with the message that
    // changed it. The notice comes last because its text widget must exist before it can be found.
    renderer_.set_theme(window_theme(state_.appearance, system_dark_));
    renderer_.render(view_window(state_, system_dark_));
    show_notice();
}

void SettingsWindow::show_notice() {
    if (state_.notice == shown_notice_) {
        return;
    }
    // Remembered even when it is empty: the same notice on later ticks does not scroll the page
    // again, but once cleared, the same words scroll into view anew.
    shown_notice_ = state_.notice;
    if (!state_.notice) {
        return;
    }
    for (QWidget* widget : findChildren<QWidget*>()) {
        // TextWidget has no Q_OBJECT macro, so qobject_cast cannot pick it out.
        auto* line = dynamic_cast<qt::TextWidget*>(widget);
        if (line && line->content() == *state_.notice) {
            // Once the layout has placed it, it can be brought into view.
            QPointer<QWidget> target(line);
            // A further rebuild may delete the widget before this queued call runs, hence the
            // guarded pointer.
            QMetaObject::invokeMethod(
                this,
                [this, target] {
                    if (target && renderer_.scroll()) {
                        renderer_.scroll()->ensureWidgetVisible(target);
                    }
                },
                Qt::QueuedConnection);
            return;
        }
    }
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimized window is restored;
    // the user's own placement is then left alone.
    if (!event->spontaneous()) {
        fit_to_screen();
    }
}

void SettingsWindow::fit_to_screen() {
    QScreen* on = screen();
    if (!on) {
        return;
    }
    // With a free area of 1024 × 600 at the origin and no frame yet, the room is 1024 × 568, so a
    // 700 × 640 window becomes 700 × 568. Framed it is 700 × 600, which holds x within 0 to 324
    // and y at 0.
    QRect area = on->availableGeometry();
    QRect outer = frameGeometry();
    QRect inner = geometry();
    QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                   outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // Not framed yet: keep a title bar's room.
    if (frame.isNull()) {
        frame = QMargins(0, kTitleBarRoom, 0, 0);
    }
    QSize room = area.size().shrunkBy(frame);
    resize(std::min(width(), room.width()), std::min(height(), room.height()));
    // Read again after the resize, since a minimum size can keep the window larger than asked.
    QSize framed = size().grownBy(frame);
    // QRect's right() and bottom() are the last pixel inside, hence the + 1. The inner max keeps
    // the upper bound from falling below the lower, which std::clamp requires; a window too big
    // for the area lands at its top left.
    int x = std::clamp(pos().x(), area.left(),
                       std::max(area.left(), area.right() + 1 - framed.width()));
    int y = std::clamp(pos().y(), area.top(),
                       std::max(area.top(), area.bottom() + 1 - framed.height()));
    move(x, y);
}

void SettingsWindow::bring_to_front() {
    // showNormal would also undo a maximized window, so it is used only for a minimized one.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

bool SettingsWindow::clear_confirmed() {
    size_t rows = state_.history_rows.size();
    QString question = rows == 0 ? QStringLiteral("Clear the history?")
                       : rows == 1
                           ? QStringLiteral("Clear the one transcript in the history?")
                           : QStringLiteral("Clear all %1 transcripts in the history?").arg(rows);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Clear history"), question,
                    QMessageBox::NoButton, this);
    box.setInformativeText(QStringLiteral("This cannot be undone."));
    QPushButton* clear =
        box.addButton(QStringLiteral("Clear history"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    // Enter and Escape both land on Cancel, so clearing takes a deliberate choice.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    // A button added by its text has no standard code for exec to return, so the clicked button
    // itself is compared.
    return box.clickedButton() == clear;
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    if (!has_unsaved_changes(state_)) {
        event->accept();
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Parlow Voice"),
                    QStringLiteral("Save your changes before closing?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
        case QMessageBox::Save:
            // state_.saved is read as soon as dispatch returns, so only what update did within
            // that call counts here.
            dispatch(msg::Save{});
            // A failed save keeps the window open on its notice.
            if (state_.saved) {
                event->accept();
            } else {
                event->ignore();
            }
            return;
        case QMessageBox::Discard:
            event->accept();
            return;
        default:
            event->ignore();
    }
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Message boxes and open popups are windows of their own, so their keys pass through
        // untouched.
        if (widget && widget->window() == this) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (auto message = focus_keys(key_press_of(*key))) {
                dispatch(std::move(*message));
                // Consumes the key, so Qt does not move the focus a second time.
                return true;
            }
            // Escape closes the window as a dialog's does, asking first when
            // something is unsaved.
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                // Queued so that the key event is finished before closeEvent may open its question
                // and run a nested event loop.
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace parlow::settings
