/*
 * Runs the notification-area icon on its own thread and turns its commands into daemon events or a
 * start of the settings program. TrayTip guards the hover text and a borrowed icon pointer with
 * one mutex, so the text can be set whether or not an icon is attached. The wanted page is written
 * to a request file and also passed to a new process in its environment. SettingsLaunch keeps
 * repeated clicks from starting a second process while the first is starting.
 */
#include "daemon/tray.hpp"

#include <sys/stat.h>

#include <atomic>
#include <variant>

#include "config/log.hpp"
#include "core/process.hpp"
#include "daemon/notices.hpp"
#include "protocol/settings_request.hpp"

namespace parlow {
namespace {

void request_page(std::string_view page) {
    auto path = settings_request_path();
    if (!path) {
        return;
    }
    if (auto written = write_settings_request(*path, page); !written) {
        write_error_log("tray: could not write " + display(*path) + ": " +
                        written.error().format_line());
    }
}

// stat follows symbolic links, so a link to a regular file counts, while a directory or a dangling
// link does not.
bool is_installed_file(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// False once the icon is to go.
bool act_on(platform::TrayCommand command, const Sender<DaemonEvent>& events,
            SettingsLaunch& launch) {
    switch (command) {
        case platform::TrayCommand::OpenSettings:
            open_settings("settings", launch);
            return true;
        case platform::TrayCommand::RecentTranscripts:
            open_settings("history", launch);
            return true;
        case platform::TrayCommand::ToggleDictation:
            events.send(Toggle{});
            return true;
        case platform::TrayCommand::Quit:
            events.send(Quit{});
            return false;
    }
    return true;
}

constexpr std::string_view kTipStart = "Parlow Voice - click to open settings";

}  // namespace

// The dictation chord wins when both are held. The hint to bind a command appears only once
// `reported` is true, so the tip does not ask for it too early.
std::string tray_tip(std::optional<Chord> dictation_held, std::optional<Chord> streaming_held,
                     bool reported) {
    std::string tip(kTipStart);
    if (dictation_held) {
        return tip + ", " + format_chord(*dictation_held) + " to dictate";
    }
    if (streaming_held) {
        return tip + ", " + format_chord(*streaming_held) + " to stream";
    }
    return reported ? tip + ", bind parlow-voice toggle to dictate" : tip;
}

TrayTip::TrayTip() : tip_(tray_tip(std::nullopt, std::nullopt, false)) {}

void TrayTip::set(std::string tip) {
    std::lock_guard lock(mutex_);
    // Kept even without an icon, because attach shows the stored text.
    tip_ = std::move(tip);
    if (icon_) {
        icon_->set_tip(tip_);
    }
}

void TrayTip::attach(platform::TrayIcon& icon) {
    std::lock_guard lock(mutex_);
    icon_ = &icon;
    icon_->set_tip(tip_);
}

void TrayTip::detach() {
    std::lock_guard lock(mutex_);
    icon_ = nullptr;
}

void tray_thread(platform::Desktop& desktop, Sender<DaemonEvent> events, TrayTip& tip,
                 StopHandles& stops) {
    auto icon = desktop.add_tray_icon();
    if (!icon) {
        write_error_log("tray: " + icon.error().format_line());
        return;
    }
    tip.attach(**icon);
    // Declared after `icon`, so on every return it drops the borrowed pointer before the icon is
    // destroyed.
    struct Detach {
        TrayTip& tip;
        ~Detach() { tip.detach(); }
    } detach{tip};
    std::atomic<bool> stopped{false};
    SettingsLaunch launch;
    // Declared last and so dropped first, while the icon and the flag that the lambda refers to
    // still live. The flag is set before the stop, so the loop's end is not logged as a lost icon.
    auto stop = stops.add([&icon, &stopped] {
        stopped.store(true);
        (*icon)->stop();
    });
    while (auto event = (*icon)->next_event()) {
        if (std::holds_alternative<platform::TrayShown>(*event)) {
            log_line("tray: icon added");
        } else if (std::holds_alternative<platform::TrayRefused>(*event)) {
            // The icon stays ready: a notification area that comes later shows it.
            write_error_log("tray: the shell refused the notification-area icon");
        } else if (!act_on(std::get<platform::TrayCommand>(*event), events, launch)) {
            return;
        }
    }
    if (!stopped.load()) {
        write_error_log("tray: the notification-area icon is gone; the daemon runs on without it");
    }
}

// Both must hold: the process has not been reported as ended, and its start time has not run out.
// After that a click may spawn again.
bool SettingsLaunch::starting() const {
    return running_ && running_->load() &&
           std::chrono::steady_clock::now() - started_at_ < kSettingsStartTime;
}

std::function<void()> SettingsLaunch::started() {
    running_ = std::make_shared<std::atomic<bool>>(true);
    started_at_ = std::chrono::steady_clock::now();
    // The callback shares ownership of the flag, so it may outlive this object, and one from an
    // earlier launch clears only its own flag.
    return [running = running_] { running->store(false); };
}

void open_settings(std::string_view page, SettingsLaunch& launch) {
    auto exe = current_exe();
    open_settings_with(exe ? exe->parent_path() / kSettingsProgram : fs::path(), page, launch);
}

void open_settings_with(const fs::path& program, std::string_view page, SettingsLaunch& launch) {
    // Written before the checks, so the latest page asked for is on file even when no process is
    // started.
    request_page(page);
    if (program.empty() || launch.starting()) {
        return;
    }
    if (!is_installed_file(program)) {
        write_error_log("tray: " + display(program) + " is not installed");
        show_notification("Settings are not available",
                          std::string(kSettingsProgram) + " is missing beside the daemon.");
        return;
    }
    log_line("tray: opening settings for " + std::string(page));
    ProcessOptions options;
    options.argv = {program.string()};
    options.env = {{"PARLOW_VOICE_START_PANE", std::string(page)}};
    options.stdout_mode = StreamMode::Inherit;
    options.stderr_mode = StreamMode::Inherit;
    // launch.started() marks the launch as running before the spawn is tried, so a failure has to
    // clear it or the next click would be ignored.
    if (auto started = spawn_detached(options, launch.started()); !started) {
        launch = SettingsLaunch();
        write_error_log("tray: could not start settings: " + started.error().format_line());
    }
}

}  // namespace parlow
