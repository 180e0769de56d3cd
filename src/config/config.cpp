#include "config/config.hpp"

#include <array>
#include <cmath>

#include "config/paths.hpp"
#include "config/toml_read.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

constexpr std::array<std::string_view, 4> kPasteModes = {"auto", "wtype", "ydotool", "none"};
constexpr std::array<std::string_view, 2> kClipboardModes = {"keep", "replace"};

template <class R>
constexpr RecordShape kShape{};
template <>
constexpr RecordShape kShape<Snippet>{"Snippet", "trigger", "text"};
template <>
constexpr RecordShape kShape<Replacement>{"Replacement", "from", "to"};
template <>
constexpr RecordShape kShape<SpokenRule>{"SpokenRule", "say", "becomes"};
template <>
constexpr RecordShape kShape<CommandRule>{"CommandRule", "say", "action"};

template <class R>
TomlRead<std::vector<R>> read_rules(const toml::node& node) {
    return read_record_list<R>(node, kShape<R>);
}

TomlRead<PasteMode> read_paste_mode(const toml::node& node) {
    return static_cast<PasteMode>(PV_TRY(read_variant(node, kPasteModes)));
}

TomlRead<ClipboardMode> read_clipboard_mode(const toml::node& node) {
    return static_cast<ClipboardMode>(PV_TRY(read_variant(node, kClipboardModes)));
}

using KeyReader = TomlRead<void> (*)(const toml::node&, Config&);

template <auto Member, auto Reader>
TomlRead<void> assign(const toml::node& node, Config& config) {
    config.*Member = PV_TRY(Reader(node));
    return {};
}

struct ConfigKey {
    std::string_view name;
    KeyReader read;
};

constexpr ConfigKey kKeys[] = {
    {"device", assign<&Config::device, read_string>},
    {"paste", assign<&Config::paste, read_paste_mode>},
    {"clipboard", assign<&Config::clipboard, read_clipboard_mode>},
    {"chunk_seconds", assign<&Config::chunk_seconds, read_f32>},
    {"threads", assign<&Config::threads, read_i32>},
    {"idle_unload_minutes", assign<&Config::idle_unload_minutes, read_u32>},
    {"trailing_space", assign<&Config::trailing_space, read_switch>},
    {"max_seconds", assign<&Config::max_seconds, read_f32>},
    {"tones", assign<&Config::tones, read_switch>},
    {"hotkey", assign<&Config::hotkey, read_string>},
    {"stream_hotkey", assign<&Config::stream_hotkey, read_string>},
    {"stream_seconds", assign<&Config::stream_seconds, read_f32>},
    {"stream_online", assign<&Config::stream_online, read_switch>},
    {"stream_segment_seconds", assign<&Config::stream_segment_seconds, read_f32>},
    {"history", assign<&Config::history, read_switch>},
    {"history_days", assign<&Config::history_days, read_u32>},
    {"cleanup", assign<&Config::cleanup, read_switch>},
    {"formatting", assign<&Config::formatting, read_switch>},
    {"punctuation_commands", assign<&Config::punctuation_commands, read_switch>},
    {"commands", assign<&Config::commands, read_switch>},
    {"fillers", assign<&Config::fillers, read_string_list>},
    {"punctuation", assign<&Config::punctuation, read_rules<SpokenRule>>},
    {"formatting_rules", assign<&Config::formatting_rules, read_rules<SpokenRule>>},
    {"command_rules", assign<&Config::command_rules, read_rules<CommandRule>>},
    {"shape_rules", assign<&Config::shape_rules, read_rules<CommandRule>>},
    {"snippets", assign<&Config::snippets, read_rules<Snippet>>},
    {"replacements", assign<&Config::replacements, read_rules<Replacement>>},
    {"ollama_url", assign<&Config::ollama_url, read_string>},
    {"ollama_model", assign<&Config::ollama_model, read_string>},
    {"ollama_timeout_seconds", assign<&Config::ollama_timeout_seconds, read_u64>},
};

const ConfigKey* find_key(std::string_view name) {
    for (const ConfigKey& key : kKeys) {
        if (key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

}  // namespace

std::string_view paste_mode_name(PasteMode mode) {
    return kPasteModes[static_cast<size_t>(mode)];
}

std::string_view clipboard_mode_name(ClipboardMode mode) {
    return kClipboardModes[static_cast<size_t>(mode)];
}

Config default_config() {
    return Config{};
}

namespace {

float finite_or(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

float chunk_seconds_in_use(const Config& config) {
    return finite_or(config.chunk_seconds, kDefaultChunkSeconds);
}

float max_seconds_in_use(const Config& config) {
    return finite_or(config.max_seconds, kDefaultMaxSeconds);
}

float stream_seconds_in_use(const Config& config) {
    return finite_or(config.stream_seconds, kDefaultStreamSeconds);
}

Result<fs::path> config_path() {
    if (auto path = prefixed_env("CONFIG")) {
        return fs::path(*path);
    }
    return PV_TRY(data_dir(DataScope::Roaming)) / "config.toml";
}

Result<Config> config_visitor(std::string_view text) {
    toml::table root = PV_TRY(parse_toml(text));
    Config config;
    for (const TomlEntry& entry : entries_in_file_order(root)) {
        const ConfigKey* key = find_key(entry.key);
        if (key == nullptr) {
            continue;
        }
        if (auto read = key->read(*entry.value, config); !read) {
            return fail(place_refusal(text, root, read.error()));
        }
    }
    return config;
}

Result<Config> read_config(const fs::path& path) {
    auto text = read_file(path, kMaxConfigBytes);
    if (!text) {
        if (path_missing(path)) {
            return default_config();
        }
        return fail(std::move(text.error()).context("read " + display(path)));
    }
    if (!is_valid_utf8(*text)) {
        return fail(Error("stream did not contain valid UTF-8").context("read " + display(path)));
    }
    return with_context(config_visitor(*text), "parse " + display(path));
}

Result<Config> load_config() {
    return read_config(PV_TRY(config_path()));
}

}  // namespace parlow
