#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "protocol/history.hpp"
#include "settings/core/model_status.hpp"
#include "settings/core/proposal.hpp"
#include "settings/core/tab.hpp"

// Everything the settings window shows and edits, in one record that only
// `update` changes and the views only read.
namespace parlow::settings {

inline constexpr std::string_view kSystemDefaultDevice = "System default";
inline constexpr std::string_view kSamplePhrase = "um, mail tobin at sign example dot com";
inline constexpr std::string_view kUnreadConfigNotice =
    "config.toml does not parse, so nothing can be saved here until it does: ";

struct State {
    Config config;
    Tab tab = Tab::Dictation;
    Appearance appearance = Appearance::System;
    std::optional<std::string> notice;
    bool saved = false;
    // What holds the hotkeys for the daemon: "x11", "wayland" or "none".
    std::string session = "none";
    std::string hotkey_text;
    std::optional<std::string> hotkey_error;
    std::string stream_hotkey_text;
    std::optional<std::string> stream_hotkey_error;
    std::vector<std::string> devices;
    std::string model_status;
    std::optional<DownloadProgress> download_progress;
    std::string try_phrase;
    std::vector<HistoryRow> history_rows;
    std::string history_search;
    std::optional<size_t> copied;
    std::vector<Proposal> proposals;
    bool suggesting = false;
    bool suggestions_done = false;
    std::optional<std::string> suggestion_notice;
    std::optional<std::string> suggestion_error;
    bool checking_update = false;
    std::optional<std::string> update_status;
    std::optional<std::string> update_error;
    // The start-up read of config.toml failed: `config` holds defaults, which
    // must not overwrite the user's file, so Save reads the file again first.
    bool config_unread = false;
    // The settings as config.toml held them when the window last read or
    // saved it; Save writes only what changed since, over the file as it is then.
    Config saved_config;
};

// The first state: config.toml (defaults and a notice when it cannot be
// read), the microphones, the model, the history, the start page and the
// hotkey fields.
State build_initial_state();

// The rows to show for `config`: its history when that is on, else none; a
// failed read shows none.
std::vector<HistoryRow> shown_history(const Config& config);

// The desktop session this window runs in, as the daemon beside it would
// see it: "wayland" when WAYLAND_DISPLAY is set, else "x11" when DISPLAY is,
// else "none".
std::string desktop_session();

// The hotkey fields and their parser messages as `config` holds them.
void show_hotkeys(State& state);

}  // namespace parlow::settings
