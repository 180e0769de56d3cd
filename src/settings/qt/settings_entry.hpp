#pragma once

#include <QApplication>
#include <string_view>

#include "core/fs.hpp"

// The start of parlow-voice-settings: a daemon beside the window, one window
// per user, the toolkit's settings, and the event loop.
namespace parlow::settings {

inline constexpr std::string_view kDaemonProgram = "parlow-voice-daemon";
inline constexpr int kDaemonProbes = 20;
inline constexpr int kDaemonProbePauseMs = 100;

// Probes the daemon and, when none answers, starts the one beside `program`
// and waits for it; every outcome lets the window open.
void ensure_daemon(const std::optional<fs::path>& program);

// The application-wide settings: the icon font, the default font at text
// size 16, the window icon. False when the icon font did not load.
bool prepare_application(QApplication& app);

// The program: returns its exit status.
int settings_main(int argc, char** argv);

}  // namespace parlow::settings
