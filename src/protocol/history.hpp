#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"

// The opt-in transcript history, history.tsv in the Local data directory:
// one row per line, the time in whole seconds since 1970 (UTC), a tab, the text.
namespace parlow {

inline constexpr std::string_view kHistoryFile = "history.tsv";
// Beside the history; append, prune and clear hold it while they change the file.
inline constexpr std::string_view kHistoryLockFile = "history.lock";

struct HistoryRow {
    uint64_t time = 0;
    std::string text;

    bool operator==(const HistoryRow&) const = default;
};

// Now minus the days (0 counts as 1) in seconds, never below 0.
uint64_t history_cutoff(uint32_t days);
uint64_t history_cutoff(uint32_t days, uint64_t now);

// One line (without its line end) as a row, when it is one and not older than the cut-off.
std::optional<HistoryRow> parse_history_row(std::string_view line, uint64_t cutoff);

// Appends one row with the current time; line breaks in the text become spaces.
Result<void> append_history(std::string_view text);
Result<void> append_history_file(const fs::path& path, std::string_view text);

// Drops expired rows and lines that are not rows. A file with nothing to drop,
// or one that cannot be read, is left alone; a temporary file that a killed
// prune left is removed.
Result<void> prune_history(uint32_t days);
Result<void> prune_history_file(const fs::path& path, uint64_t cutoff);

// Removes the history, and any temporary file a killed prune left; no file
// is no failure.
Result<void> clear_history();
Result<void> clear_history_file(const fs::path& path);

// The current rows in file order, oldest first; no file gives no rows.
Result<std::vector<HistoryRow>> read_history(uint32_t days);
Result<std::vector<HistoryRow>> read_history_file(const fs::path& path, uint64_t cutoff);

// The rows whose text holds the query, trimmed, without regard to letter case.
std::vector<HistoryRow> filter_history(std::vector<HistoryRow> rows, std::string_view query);

}  // namespace parlow
