#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/rules.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"

namespace parlow {

// How a transcript reaches the focused window; ordinals in this order.
enum class PasteMode { Auto, Wtype, Ydotool, None };

// What becomes of the user's clipboard after a paste.
enum class ClipboardMode { Keep, Replace };

std::string_view paste_mode_name(PasteMode mode);
std::string_view clipboard_mode_name(ClipboardMode mode);

inline constexpr std::string_view kDefaultOllamaUrl = "http://127.0.0.1:11434";
inline constexpr float kDefaultChunkSeconds = 20.0f;
inline constexpr float kDefaultMaxSeconds = 300.0f;
inline constexpr float kDefaultStreamSeconds = 3.0f;

// The contents of config.toml. Fields are declared in the order of the file's
// keys, which is the order a writer lists them in.
struct Config {
    std::optional<std::string> device;
    PasteMode paste = PasteMode::Auto;
    ClipboardMode clipboard = ClipboardMode::Keep;
    float chunk_seconds = kDefaultChunkSeconds;
    int32_t threads = 4;
    uint32_t idle_unload_minutes = 30;
    bool trailing_space = true;
    float max_seconds = kDefaultMaxSeconds;
    bool tones = true;
    std::string hotkey = "ctrl+space";
    std::string stream_hotkey = "ctrl+shift+space";
    float stream_seconds = kDefaultStreamSeconds;
    bool stream_online = false;
    float stream_segment_seconds = 8.0f;
    bool history = false;
    uint32_t history_days = 30;
    bool cleanup = true;
    bool formatting = true;
    bool punctuation_commands = false;
    bool commands = true;
    std::vector<std::string> fillers = default_fillers();
    std::vector<SpokenRule> punctuation = default_punctuation();
    std::vector<SpokenRule> formatting_rules = default_formatting_rules();
    std::vector<CommandRule> command_rules = default_command_rules();
    std::vector<CommandRule> shape_rules = default_shape_rules();
    std::vector<Snippet> snippets;
    std::vector<Replacement> replacements;
    std::string ollama_url = std::string(kDefaultOllamaUrl);
    std::string ollama_model;
    uint64_t ollama_timeout_seconds = 30;

    bool operator==(const Config&) const = default;
};

Config default_config();

// The durations as the dictation counts with them: a value that is NaN or
// infinite acts as its default.
float chunk_seconds_in_use(const Config& config);
float max_seconds_in_use(const Config& config);
float stream_seconds_in_use(const Config& config);

// PARLOW_VOICE_CONFIG (else WALRUS_DICTATE_CONFIG) as given, else config.toml
// in the Roaming data directory.
Result<fs::path> config_path();

// The configuration reader: a TOML text into a Config. Keys in the order of
// the text; the first refused value ends the read with the placed message;
// keys that name no setting are skipped, absent ones keep their defaults.
Result<Config> config_visitor(std::string_view text);

// A configuration file larger than this is refused unread.
inline constexpr uint64_t kMaxConfigBytes = 16 * 1024 * 1024;

// Reads a configuration file; a missing file (or folder on its path) gives the
// defaults; anything but a regular file is refused. Failures: "read " + path over the system's
// error, "parse " + path over the reader's message.
Result<Config> read_config(const fs::path& path);

// config_path, then read_config.
Result<Config> load_config();

}  // namespace parlow
