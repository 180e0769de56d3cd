#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

#include "settings/core/update.hpp"
#include "settings/core/window_state.hpp"
#include "settings/qt/render.hpp"

// The settings window: it owns the State, hands every Message to update,
// runs the task update returns, and draws the views after each message.
namespace parlow::settings {

inline constexpr int kTickMs = 400;
// Room kept for a window manager's title bar before the window is framed.
inline constexpr int kTitleBarRoom = 32;

class SettingsWindow : public QWidget {
  public:
    SettingsWindow(State state, Services services, bool system_dark);
    ~SettingsWindow() override;

    void dispatch(Message message);
    const State& state() const { return state_; }
    qt::Renderer& renderer() { return renderer_; }
    // Restores, raises and activates the window, for a second start.
    void bring_to_front();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Unsaved changes are saved, dropped or kept open, as the user answers.
    void closeEvent(QCloseEvent* event) override;

  private:
    void rebuild();
    // Clearing takes every row at once, so it is asked first.
    bool clear_confirmed();
    void run(Task task);
    // Keeps the window, frame included, inside the screen's free area.
    void fit_to_screen();
    // A new notice is scrolled into view, wherever the page was.
    void show_notice();

    State state_;
    Services services_;
    bool system_dark_;
    qt::Renderer renderer_;
    QTimer tick_;
    std::optional<std::string> shown_notice_;
};

// The services of the real window: the clipboard, the page opener and the jobs.
Services window_services();

}  // namespace parlow::settings
