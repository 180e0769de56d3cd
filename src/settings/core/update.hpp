#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "settings/core/jobs.hpp"
#include "settings/core/messages.hpp"
#include "settings/core/window_state.hpp"

// Applies one Message to the window's State. Everything that reaches outside
// the window's own files comes through Services, which the program fills
// with the real pieces and the tests with doubles.
namespace parlow::settings {

inline constexpr std::string_view kSavedBanner =
    "Saved. Everything except the hotkeys applies on the next capture.";
inline constexpr std::string_view kProposalAdded = "Added — Save to apply.";
inline constexpr std::string_view kProposalKnown = "Already a rule here — nothing added.";
inline constexpr std::string_view kConfigReadAgain =
    "config.toml reads again, so its own settings are shown now; nothing was saved.";

inline constexpr std::string_view kConfigChangedMeanwhile =
    "config.toml had been changed outside the window: those changes are kept and shown, "
    "with yours saved over them.";

struct Services {
    SuggestBody suggest_job;
    ReleaseCheckBody release_check_job;
    // The line shown after a successful release check.
    std::function<std::string(const std::optional<std::string>& newer)> update_status_text;
    std::function<Result<void>()> open_download_page;
    // Failures have the outermost message "set clipboard text".
    std::function<Result<void>(std::string_view text)> set_clipboard_text;
};

enum class FocusMove { Next, Previous };

// What the event loop is to do after a message: nothing, start a job
// (run_job_on_thread), or move the keyboard focus.
using Task = std::variant<std::monostate, Job, FocusMove>;

Task update(State& state, Message message, const Services& services);

// The number of a choice label such as "1.5 s" or "12 s".
std::optional<float> label_seconds(std::string_view label);

// A copy of `config` without the rule rows whose key is blank.
Config without_blank_rows(Config config);

// Whether Save would write something the window changed: a setting, or a
// hotkey field that holds text not yet saved.
bool has_unsaved_changes(const State& state);

}  // namespace parlow::settings
