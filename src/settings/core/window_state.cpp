/*
 * Gathers what the settings window shows at start-up and rebuilds the parts that depend on the
 * config. `build_initial_state` loads the config first, since the history rows and hotkey fields
 * are derived from it. Failed reads still give a usable state.
 */
#include "settings/core/window_state.hpp"

#include "audio/capture.hpp"
#include "config/paths.hpp"
#include "platform/sound.hpp"
#include "settings/core/page_request.hpp"
#include "transcript/chord.hpp"

namespace parlow::settings {
namespace {

std::optional<std::string> chord_error(const std::string& text) {
    if (auto chord = parse_chord(text); !chord) {
        return chord.error().outermost();
    }
    return std::nullopt;
}

}  // namespace

std::vector<HistoryRow> shown_history(const Config& config) {
    if (!config.history) {
        return {};
    }
    auto rows = read_history(config.history_days);
    // A failed read looks the same as an empty history here.
    return rows ? std::move(*rows) : std::vector<HistoryRow>{};
}

std::string desktop_session() {
    auto set = [](const char* name) {
        auto value = read_env(name);
        // A variable set to an empty string counts as unset.
        return value && !value->empty();
    };
    return set("WAYLAND_DISPLAY") ? "wayland" : set("DISPLAY") ? "x11" : "none";
}

// Overwrites both fields, so typed text that never parsed is lost.
void show_hotkeys(State& state) {
    state.hotkey_error = chord_error(state.config.hotkey);
    state.stream_hotkey_error = chord_error(state.config.stream_hotkey);
    state.hotkey_text = state.config.hotkey;
    state.stream_hotkey_text = state.config.stream_hotkey;
}

State build_initial_state() {
    State state;
    if (auto config = load_config()) {
        state.config = std::move(*config);
    } else {
        state.config = default_config();
        state.notice = std::string(kUnreadConfigNotice) + config.error().outermost();
        // Makes the first Save reread the file instead of writing these defaults.
        state.config_unread = true;
    }
    // Config and baseline start equal, so nothing counts as changed yet.
    state.saved_config = state.config;
    state.devices.emplace_back(kSystemDefaultDevice);
    // If listing fails, the system default remains as the one choice.
    if (auto devices = list_input_devices()) {
        state.devices.insert(state.devices.end(), devices->begin(), devices->end());
    }
    state.model_status = model_status();
    state.download_progress = read_download_progress();
    state.history_rows = shown_history(state.config);
    state.tab = start_page();
    state.session = desktop_session();
    show_hotkeys(state);
    state.try_phrase = std::string(kSamplePhrase);
    return state;
}

}  // namespace parlow::settings
