/*
 * Turns one input into a config text plus up to six edits and checks the save path from end to
 * end. FuzzedDataProvider takes integers from the end of the data and byte blocks from the front,
 * so the last byte gives the edit count, the first bytes drive the edits and the rest is the text.
 * The text goes to a real file, the edited Config is saved over it, and the file is read back and
 * compared. A broken expectation traps, which the fuzzer reports as a crash.
 */
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <source_location>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/config_keys.hpp"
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
        // mkdtemp writes the folder's real name over the six X's, so the pattern has to be a
        // mutable string.
        std::string pattern =
            fs::exists("/dev/shm") ? "/dev/shm/parlow-fuzz-XXXXXX" : "/tmp/parlow-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            __builtin_trap();
        }
        // Kept apart from the static, which is gone by the time this runs.
        static const fs::path* removed_at_exit = new fs::path(pattern);
        // atexit takes a plain function pointer, so this lambda can capture nothing and reaches
        // the path through a static.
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

// Joins up to six pieces, so neighbours can form sequences that no piece holds alone, such as a
// backslash followed by a quote.
std::string text_from(FuzzedDataProvider& in) {
    std::string out;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 6); n > 0; --n) {
        out += kPieces[in.ConsumeIntegralInRange<size_t>(0, kPieces.size() - 1)];
    }
    return out;
}

// Appends, erases, clears or changes one field of a row. Row must be an aggregate of exactly two
// strings, for the braces and the structured binding both rely on it. On an empty list, erase and
// change do nothing.
template <class Row>
void edit_rows(FuzzedDataProvider& in, std::vector<Row>& rows) {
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
                auto& [first, second] = rows[at];
                (in.ConsumeBool() ? first : second) = text_from(in);
            }
    }
}

// True for vectors of two-field rows; a vector of strings is excluded because edit handles it in a
// branch of its own.
template <class T>
constexpr bool kIsRows = false;
template <class Row>
constexpr bool kIsRows<std::vector<Row>> = !std::is_same_v<Row, std::string>;

// One setting, any key of the table, takes a new value of its type.
void edit(FuzzedDataProvider& in, Config& config) {
    auto keys = parlow::config_keys();
    const parlow::ConfigKey& key = keys[in.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];
    std::visit(
        [&](auto member) {
            auto& value = config.*member;
            using T = std::remove_reference_t<decltype(value)>;
            // The order of the branches matters: bool is an integral type too, so its test has to
            // come before the integral one.
            if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                if (in.ConsumeBool()) {
                    value = text_from(in);
                } else {
                    value.reset();
                }
            } else if constexpr (std::is_same_v<T, parlow::PasteMode>) {
                value = static_cast<T>(in.ConsumeIntegralInRange(0, 3));
            } else if constexpr (std::is_same_v<T, parlow::ClipboardMode>) {
                value = static_cast<T>(in.ConsumeIntegralInRange(0, 1));
            } else if constexpr (std::is_same_v<T, bool>) {
                value = !value;
            } else if constexpr (std::is_floating_point_v<T>) {
                // Draws a finite number, never NaN, which would compare unequal to itself after
                // the reread.
                value = in.ConsumeFloatingPoint<T>();
            } else if constexpr (std::is_integral_v<T>) {
                value = in.ConsumeIntegral<T>();
            } else if constexpr (std::is_same_v<T, std::string>) {
                value = text_from(in);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                if (in.ConsumeBool() || value.empty()) {
                    value.push_back(text_from(in));
                } else {
                    value.pop_back();
                }
            } else {
                // The condition depends on T, so it fires at build time when the key table gains a
                // type that no branch handles.
                static_assert(kIsRows<T>, "a setting type the fuzzer cannot edit");
                edit_rows(in, value);
            }
        },
        key.field);
}

// The parsed top-level table without the keys that the settings write. Comparing two of these
// ignores layout and key order. Text that is not TOML traps.
toml::table others(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        __builtin_trap();
    }
    toml::table table = std::move(parsed).table();
    for (const parlow::ConfigKey& key : parlow::config_keys()) {
        table.erase(key.name);
    }
    return table;
}

// The default argument is evaluated at the call, so the printed number is the caller's line, not
// this one.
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
    // Twelve bytes per edit, so three edits ask for 36; a shorter input simply yields fewer.
    std::vector<uint8_t> edit_bytes = in.ConsumeBytes<uint8_t>(edits * 12);
    std::string text = in.ConsumeRemainingBytesAsString();

    fs::path path = work_folder() / "config.toml";
    check(parlow::write_file_atomic(path, text, 0600).has_value());
    auto base = parlow::config_visitor(text);
    bool blank = parlow::is_valid_utf8(text) && parlow::trim(text).empty();
    Config edited = base ? *base : Config{};
    // A provider of its own keeps the edits from eating into the text, however much they draw.
    FuzzedDataProvider edit_in(edit_bytes.data(), edit_bytes.size());
    for (size_t i = 0; i < edits; ++i) {
        edit(edit_in, edited);
    }

    auto saved = parlow::settings::save_config(path, edited);
    auto after = parlow::read_file(path);
    check(after.has_value());
    // TOML integers are signed 64-bit, so a timeout of 9223372036854775808 or more cannot be
    // written and the save has to refuse it.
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
    // Blank text holds no keys that could be lost.
    if (!blank) {
        check(others(*after) == others(text));
    }
    auto again = parlow::settings::rewrite_config(*after, edited);
    check(again && *again == *after);
    return 0;
}
