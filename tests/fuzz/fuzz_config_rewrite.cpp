#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <source_location>
#include <string>

#include "config/config.hpp"
#include "config/toml_read.hpp"
#include "core/fs.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "settings/core/config_rewrite.hpp"

// Any text and any edits: the save either refuses and leaves the file alone,
// or writes a file that reads back as the edited settings, keeps every key it
// does not write, and is left as it is by a second save.
namespace {

using parlow::Config;
namespace fs = std::filesystem;

const fs::path& work_folder() {
    static const fs::path folder = [] {
        std::string pattern =
            fs::exists("/dev/shm") ? "/dev/shm/parlow-fuzz-XXXXXX" : "/tmp/parlow-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            __builtin_trap();
        }
        // Kept apart from the static, which is gone by the time this runs.
        static const fs::path* removed_at_exit = new fs::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*removed_at_exit, ignored);
        });
        return fs::path(pattern);
    }();
    return folder;
}

// Pieces that a rewrite must quote or escape correctly.
constexpr std::array<std::string_view, 16> kPieces = {"a",  " ",      "\"",   "\\",    "\n", "\r",
                                                      "\t", "\x01",   "\x7f", "#",     "[",  "]",
                                                      "'",  "\"\"\"", "é",    "\u2014"};

std::string text_from(FuzzedDataProvider& in) {
    std::string out;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 6); n > 0; --n) {
        out += kPieces[in.ConsumeIntegralInRange<size_t>(0, kPieces.size() - 1)];
    }
    return out;
}

template <class Row>
void edit_rows(FuzzedDataProvider& in, std::vector<Row>& rows, std::string Row::*first,
               std::string Row::*second) {
    size_t at = rows.empty() ? 0 : in.ConsumeIntegralInRange<size_t>(0, rows.size() - 1);
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            rows.push_back(Row{text_from(in), text_from(in)});
            break;
        case 1:
            if (!rows.empty()) {
                rows.erase(rows.begin() + static_cast<ptrdiff_t>(at));
            }
            break;
        case 2:
            rows.clear();
            break;
        default:
            if (!rows.empty()) {
                rows[at].*(in.ConsumeBool() ? first : second) = text_from(in);
            }
    }
}

void edit(FuzzedDataProvider& in, Config& config) {
    bool* switches[] = {
        &config.trailing_space, &config.tones,      &config.stream_online,        &config.history,
        &config.cleanup,        &config.formatting, &config.punctuation_commands, &config.commands};
    float* seconds[] = {&config.chunk_seconds, &config.max_seconds, &config.stream_seconds,
                        &config.stream_segment_seconds};
    std::string* texts[] = {&config.hotkey, &config.stream_hotkey, &config.ollama_url,
                            &config.ollama_model};
    switch (in.ConsumeIntegralInRange(0, 17)) {
        case 0:
            config.device = text_from(in);
            break;
        case 1:
            config.device.reset();
            break;
        case 2:
            config.paste = static_cast<parlow::PasteMode>(in.ConsumeIntegralInRange(0, 3));
            break;
        case 3:
            config.clipboard = static_cast<parlow::ClipboardMode>(in.ConsumeIntegralInRange(0, 1));
            break;
        case 4:
            *seconds[in.ConsumeIntegralInRange(0, 3)] = in.ConsumeFloatingPoint<float>();
            break;
        case 5:
            config.threads = in.ConsumeIntegral<int32_t>();
            break;
        case 6:
            config.idle_unload_minutes = in.ConsumeIntegral<uint32_t>();
            break;
        case 7:
            config.history_days = in.ConsumeIntegral<uint32_t>();
            break;
        case 8: {
            bool* flag = switches[in.ConsumeIntegralInRange(0, 7)];
            *flag = !*flag;
            break;
        }
        case 9:
            *texts[in.ConsumeIntegralInRange(0, 3)] = text_from(in);
            break;
        case 10:
            config.ollama_timeout_seconds = in.ConsumeIntegral<uint64_t>();
            break;
        case 11:
            if (in.ConsumeBool() || config.fillers.empty()) {
                config.fillers.push_back(text_from(in));
            } else {
                config.fillers.pop_back();
            }
            break;
        case 12:
            edit_rows(in, config.punctuation, &parlow::SpokenRule::say,
                      &parlow::SpokenRule::becomes);
            break;
        case 13:
            edit_rows(in, config.formatting_rules, &parlow::SpokenRule::say,
                      &parlow::SpokenRule::becomes);
            break;
        case 14:
            edit_rows(in, config.command_rules, &parlow::CommandRule::say,
                      &parlow::CommandRule::action);
            break;
        case 15:
            edit_rows(in, config.shape_rules, &parlow::CommandRule::say,
                      &parlow::CommandRule::action);
            break;
        case 16:
            edit_rows(in, config.snippets, &parlow::Snippet::trigger, &parlow::Snippet::text);
            break;
        default:
            edit_rows(in, config.replacements, &parlow::Replacement::from,
                      &parlow::Replacement::to);
    }
}

constexpr std::string_view kKeys[] = {
    "device",
    "paste",
    "clipboard",
    "chunk_seconds",
    "threads",
    "idle_unload_minutes",
    "trailing_space",
    "max_seconds",
    "tones",
    "hotkey",
    "stream_hotkey",
    "stream_seconds",
    "stream_online",
    "stream_segment_seconds",
    "history",
    "history_days",
    "cleanup",
    "formatting",
    "punctuation_commands",
    "commands",
    "fillers",
    "punctuation",
    "formatting_rules",
    "command_rules",
    "shape_rules",
    "snippets",
    "replacements",
    "ollama_url",
    "ollama_model",
    "ollama_timeout_seconds",
};

toml::table others(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        __builtin_trap();
    }
    toml::table table = std::move(parsed).table();
    for (std::string_view key : kKeys) {
        table.erase(key);
    }
    return table;
}

void check(bool holds, std::source_location where = std::source_location::current()) {
    if (!holds) {
        fprintf(stderr, "check failed at line %u\n", static_cast<unsigned>(where.line()));
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    size_t edits = in.ConsumeIntegralInRange<size_t>(0, 6);
    std::vector<uint8_t> edit_bytes = in.ConsumeBytes<uint8_t>(edits * 12);
    std::string text = in.ConsumeRemainingBytesAsString();

    fs::path path = work_folder() / "config.toml";
    check(parlow::write_file_atomic(path, text, 0600).has_value());
    auto base = parlow::config_visitor(text);
    bool blank = parlow::is_valid_utf8(text) && parlow::trim(text).empty();
    Config edited = base ? *base : Config{};
    FuzzedDataProvider edit_in(edit_bytes.data(), edit_bytes.size());
    for (size_t i = 0; i < edits; ++i) {
        edit(edit_in, edited);
    }

    auto saved = parlow::settings::save_config(path, edited);
    auto after = parlow::read_file(path);
    check(after.has_value());
    bool representable =
        edited.ollama_timeout_seconds <= uint64_t(std::numeric_limits<int64_t>::max());
    if (!(base || blank) || !representable) {
        check(!saved && *after == text);
        return 0;
    }
    if (!saved) {
        fprintf(stderr, "%s\n", saved.error().format_line().c_str());
    }
    check(saved.has_value());
    auto reread = parlow::config_visitor(*after);
    check(reread && parlow::settings::same_settings(*reread, edited));
    if (!blank) {
        check(others(*after) == others(text));
    }
    auto again = parlow::settings::rewrite_config(*after, edited);
    check(again && *again == *after);
    return 0;
}
