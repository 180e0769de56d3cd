/*
 * Reads the TOML configuration into a Config and holds the functions that turn each setting back
 * into TOML. One table, kKeys, ties a key name to its Config member, a reader and a writer.
 * load_config finds the path, read_config fetches and checks the bytes, and config_visitor parses
 * them and hands each entry to the reader its key selects. Settings absent from the file keep
 * their defaults, while a value that its reader refuses fails the whole load.
 */
#include "config/config.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "config/config_keys.hpp"
#include "config/paths.hpp"
#include "config/toml_read.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

// The position in this list is cast to PasteMode when reading and used as the index when writing,
// so the names must stand in the order of the enumerators. Moving one would silently change what
// existing files mean.
constexpr std::array<std::string_view, 4> kPasteModes = {"auto", "wtype", "ydotool", "none"};
// Bound to the order of ClipboardMode in the same way.
constexpr std::array<std::string_view, 2> kClipboardModes = {"keep", "replace"};

// The two field names of each kind of rule row, shared by reading and writing so that both agree.
// A new row type needs its own specialization; otherwise it gets this empty shape.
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

// Fits any reader to the one signature the table needs. Member and reader are template arguments,
// so each instance is a plain function with nothing captured. A refused value returns before the
// assignment, which leaves the member as it was.
template <auto Member, auto Reader>
TomlRead<void> assign(const toml::node& node, Config& config) {
    config.*Member = PV_TRY(Reader(node));
    return {};
}

// A TOML basic string; every text reads back unchanged.
std::string toml_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the c < 0x20 test below; as unsigned they are 0x80 or more and are copied
        // unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

Result<TomlWritten> write_string(const std::string& value) {
    return toml_string(value);
}

// No device leaves the key out: the default device.
Result<TomlWritten> write_device(const std::optional<std::string>& value) {
    if (!value) {
        return TomlWritten{};
    }
    return toml_string(*value);
}

Result<TomlWritten> write_paste_mode(const PasteMode& mode) {
    return toml_string(paste_mode_name(mode));
}

Result<TomlWritten> write_clipboard_mode(const ClipboardMode& mode) {
    return toml_string(clipboard_mode_name(mode));
}

// The shortest form that reads back as the same 32-bit value, always a float:
// 0.3 stays 0.3 rather than its 64-bit widening.
Result<TomlWritten> write_f32(const float& value) {
    return format_f32(value);
}

template <class T>
Result<TomlWritten> write_integer(const T& value) {
    return std::to_string(value);
}

// TOML's integers are signed 64-bit.
Result<TomlWritten> write_u64(const uint64_t& value) {
    // 9223372036854775807 is the largest value that passes. The limit is cast so that both sides
    // compare as unsigned.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail("out-of-range value for u64 type");
    }
    return std::to_string(value);
}

Result<TomlWritten> write_switch(const bool& value) {
    return std::string(value ? "true" : "false");
}

Result<TomlWritten> write_string_list(const std::vector<std::string>& values) {
    std::string out = "[";
    for (const std::string& value : values) {
        // A size of 1 means only the bracket is there, so no comma goes before the first item.
        // Even an empty string adds its two quotes, so the test holds for it as well: a and b give
        // ["a", "b"].
        out += (out.size() > 1 ? ", " : "") + toml_string(value);
    }
    return out + "]";
}

// No rows is an empty list, as there is no table to write.
template <class R>
Result<TomlWritten> write_rules(const std::vector<R>& rows) {
    if (rows.empty()) {
        return std::string("[]");
    }
    TomlRows tables{kShape<R>.first, kShape<R>.second, {}};
    // The binding needs a row type with exactly two members, declared in the order of the names in
    // its shape; swapped members would be written under each other's key.
    for (const auto& [first, second] : rows) {
        tables.values.emplace_back(toml_string(first), toml_string(second));
    }
    return tables;
}

template <auto Member, auto Writer>
Result<TomlWritten> write_member(const Config& config) {
    return Writer(config.*Member);
}

// Names the member once for both directions, so a key can't read into one field and write from
// another.
template <auto Member, auto Reader, auto Writer>
constexpr ConfigKey key(std::string_view name) {
    return {name, Member, assign<Member, Reader>, write_member<Member, Writer>};
}

// Adding a setting takes a row here besides its Config member: without one, config_visitor skips
// the key in a file as unknown. The types of member, reader and writer have to fit, which is
// checked when the row is compiled.
constexpr ConfigKey kKeys[] = {
    key<&Config::device, read_string, write_device>("device"),
    key<&Config::paste, read_paste_mode, write_paste_mode>("paste"),
    key<&Config::clipboard, read_clipboard_mode, write_clipboard_mode>("clipboard"),
    key<&Config::chunk_seconds, read_f32, write_f32>("chunk_seconds"),
    key<&Config::threads, read_i32, write_integer<int32_t>>("threads"),
    key<&Config::idle_unload_minutes, read_u32, write_integer<uint32_t>>("idle_unload_minutes"),
    key<&Config::trailing_space, read_switch, write_switch>("trailing_space"),
    key<&Config::max_seconds, read_f32, write_f32>("max_seconds"),
    key<&Config::tones, read_switch, write_switch>("tones"),
    key<&Config::hotkey, read_string, write_string>("hotkey"),
    key<&Config::stream_hotkey, read_string, write_string>("stream_hotkey"),
    key<&Config::stream_seconds, read_f32, write_f32>("stream_seconds"),
    key<&Config::stream_online, read_switch, write_switch>("stream_online"),
    key<&Config::stream_segment_seconds, read_f32, write_f32>("stream_segment_seconds"),
    key<&Config::history, read_switch, write_switch>("history"),
    key<&Config::history_days, read_u32, write_integer<uint32_t>>("history_days"),
    key<&Config::cleanup, read_switch, write_switch>("cleanup"),
    key<&Config::formatting, read_switch, write_switch>("formatting"),
    key<&Config::punctuation_commands, read_switch, write_switch>("punctuation_commands"),
    key<&Config::commands, read_switch, write_switch>("commands"),
    key<&Config::fillers, read_string_list, write_string_list>("fillers"),
    key<&Config::punctuation, read_rules<SpokenRule>, write_rules<SpokenRule>>("punctuation"),
    key<&Config::formatting_rules, read_rules<SpokenRule>, write_rules<SpokenRule>>(
        "formatting_rules"),
    key<&Config::command_rules, read_rules<CommandRule>, write_rules<CommandRule>>("command_rules"),
    key<&Config::shape_rules, read_rules<CommandRule>, write_rules<CommandRule>>("shape_rules"),
    key<&Config::snippets, read_rules<Snippet>, write_rules<Snippet>>("snippets"),
    key<&Config::replacements, read_rules<Replacement>, write_rules<Replacement>>("replacements"),
    key<&Config::ollama_url, read_string, write_string>("ollama_url"),
    key<&Config::ollama_model, read_string, write_string>("ollama_model"),
    key<&Config::ollama_timeout_seconds, read_u64, write_u64>("ollama_timeout_seconds"),
};

// Names must match exactly. The pointer leads into the static table and stays valid for the whole
// run; null means an unknown key.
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
    // The index isn't checked, so the mode must be one of the declared enumerators.
    return kPasteModes[static_cast<size_t>(mode)];
}

std::string_view clipboard_mode_name(ClipboardMode mode) {
    return kClipboardModes[static_cast<size_t>(mode)];
}

// A view of the static table, in table order, which callers may keep.
std::span<const ConfigKey> config_keys() {
    return kKeys;
}

Config default_config() {
    return Config{};
}

namespace {

// TOML allows inf and nan as floats, so a file can hold them. Only those are replaced; zero and
// negative numbers pass through.
float finite_or(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

// The stored member keeps what the file said; code that uses the setting should come through here,
// as run_transcribe does, to get a finite number.
float chunk_seconds_in_use(const Config& config) {
    return finite_or(config.chunk_seconds, kDefaultChunkSeconds);
}

float max_seconds_in_use(const Config& config) {
    return finite_or(config.max_seconds, kDefaultMaxSeconds);
}

float stream_seconds_in_use(const Config& config) {
    return finite_or(config.stream_seconds, kDefaultStreamSeconds);
}

// The CONFIG override names the file itself, not a directory. Without it, a failure to find the
// data directory is passed on to the caller.
Result<fs::path> config_path() {
    if (auto path = prefixed_env("CONFIG")) {
        return fs::path(*path);
    }
    return PV_TRY(data_dir(DataScope::Roaming)) / "config.toml";
}

Result<Config> config_visitor(std::string_view text) {
    toml::table root = PV_TRY(parse_toml(text));
    Config config;
    // Going in file order makes the refusal that gets reported the first one in the file, as
    // reading stops there.
    for (const TomlEntry& entry : entries_in_file_order(root)) {
        const ConfigKey* key = find_key(entry.key);
        if (key == nullptr) {
            // Unknown keys are skipped without an error, so a misspelt setting has no effect and
            // leaves the default in place.
            continue;
        }
        if (auto read = key->read(*entry.value, config); !read) {
            // The text and the parsed root go along so that the refusal can be tied to its place
            // in the file.
            return fail(place_refusal(text, root, read.error()));
        }
    }
    return config;
}

Result<Config> read_config(const fs::path& path) {
    auto text = read_file(path, kMaxConfigBytes);
    if (!text) {
        // Asked only after the read has failed. A missing file is a normal state and gives the
        // defaults; any other failure, such as a file that can't be opened, is reported with its
        // path.
        if (path_missing(path)) {
            return default_config();
        }
        return fail(std::move(text.error()).context("read " + display(path)));
    }
    // Checked before parsing, so wrong bytes are reported as a read error rather than a parse
    // error.
    if (!is_valid_utf8(*text)) {
        return fail(Error("stream did not contain valid UTF-8").context("read " + display(path)));
    }
    return with_context(config_visitor(*text), "parse " + display(path));
}

Result<Config> load_config() {
    return read_config(PV_TRY(config_path()));
}

}  // namespace parlow
