/*
 * Keeps the transcript history as a tab-separated text file that is appended to, pruned, cleared
 * and read. The operations that change the file take HistoryLock first; reading takes no lock and
 * relies on a row being appended in one write and on a prune replacing the file whole. Functions
 * that take days work out the path and the cut-off, then hand over to the ones that take a path.
 * Pruning and reading both judge a line with parse_history_row, so they agree on which rows are
 * current.
 */
#include "protocol/history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "config/log.hpp"
#include "config/paths.hpp"
#include "core/decimal.hpp"
#include "core/fd.hpp"
#include "core/lines.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

constexpr uint64_t kSecondsPerDay = 86'400;

uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge time.
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

Result<fs::path> history_path() {
    fs::path dir = PV_TRY(data_dir(DataScope::Local));
    return dir / kHistoryFile;
}

// Held while the history file changes, so that a prune's rename can never
// bring back a file that a clear removed meanwhile.
class HistoryLock {
  public:
    // The lock is on a file of its own, because a prune replaces the history file and a lock on
    // that would stay with the replaced one. The descriptor carries the lock, so it lasts as long
    // as the returned object.
    static Result<HistoryLock> take(const fs::path& history) {
        fs::path path = history.parent_path() / kHistoryLockFile;
        UniqueFd fd = PV_TRY(
            with_context(open_private_file(path, O_RDWR | O_CREAT), "lock " + display(path)));
        // Waits until the lock is free; a signal that interrupts the wait only starts it again.
        while (flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return fail(Error::from_errno(errno).context("lock " + display(path)));
            }
        }
        return HistoryLock(std::move(fd));
    }

  private:
    explicit HistoryLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// A prune's temporary file that a killed process left behind; the lock is held.
void remove_stale_prune_files(const fs::path& history) {
    // For history.tsv the prefix is ".history.tsv.", which matches neither the history nor the
    // lock file. Without the lock this could remove the temporary file of a prune that is still
    // running.
    std::string prefix = "." + history.filename().string() + ".";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(history.parent_path(), ec)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            fs::remove(entry.path(), ec);
        }
    }
}

}  // namespace

uint64_t history_cutoff(uint32_t days, uint64_t now) {
    // Widened before multiplying, since from 49,711 days on the product no longer fits 32 bits.
    // With 2 days and now at 1,000,000 the span is 172,800 and the cut-off 827,200.
    uint64_t span = static_cast<uint64_t>(days == 0 ? 1 : days) * kSecondsPerDay;
    return now > span ? now - span : 0;
}

uint64_t history_cutoff(uint32_t days) {
    return history_cutoff(days, now_seconds());
}

std::optional<HistoryRow> parse_history_row(std::string_view line, uint64_t cutoff) {
    // Only the first tab separates, so tabs in the text survive. A row exactly as old as the
    // cut-off is still current.
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view time = line.substr(0, tab);
    if (time.starts_with('+')) {
        time.remove_prefix(1);
    }
    auto seconds = parse_decimal(time);
    if (!seconds || *seconds < cutoff) {
        return std::nullopt;
    }
    return HistoryRow{*seconds, std::string(line.substr(tab + 1))};
}

Result<void> append_history(std::string_view text) {
    fs::path dir = PV_TRY(data_dir(DataScope::Local));
    // The folder comes first, since both the lock file and the history are opened inside it.
    PV_TRY(use_private_dir(dir));
    return append_history_file(dir / kHistoryFile, text);
}

Result<void> append_history_file(const fs::path& path, std::string_view text) {
    HistoryLock lock = PV_TRY(HistoryLock::take(path));
    UniqueFd fd = PV_TRY(with_context(use_private_file(path, O_WRONLY | O_APPEND | O_CREAT),
                                      "write " + display(path)));
    std::string row = std::to_string(now_seconds()) + "\t";
    for (char c : text) {
        row += (c == '\n' || c == '\r') ? ' ' : c;
    }
    row += '\n';
    // One write on an appending descriptor keeps the row whole for readers.
    return write_all(fd.get(), row);
}

Result<void> prune_history(uint32_t days) {
    fs::path path = PV_TRY(history_path());
    return prune_history_file(path, history_cutoff(days));
}

Result<void> prune_history_file(const fs::path& path, uint64_t cutoff) {
    // Without the folder there is nothing to prune, and the lock file could not be created either.
    if (path_missing(path.parent_path())) {
        return {};
    }
    HistoryLock lock = PV_TRY(HistoryLock::take(path));
    remove_stale_prune_files(path);
    Looseness was = Looseness::Private;
    auto contents = read_private_file(path, UINT64_MAX, &was);
    note_tightened(path, was, false);
    if (!contents || !is_valid_utf8(*contents)) {
        return {};
    }
    auto lines = split_lines(*contents);
    std::string kept;
    size_t kept_count = 0;
    for (auto line : lines) {
        if (parse_history_row(line, cutoff)) {
            kept.append(line);
            // A row whose text ends in a carriage return keeps it: a plain
            // line feed after it would read as a CRLF end.
            kept += line.ends_with('\r') ? "\r\n" : "\n";
            ++kept_count;
        }
    }
    if (kept_count == lines.size()) {
        return {};
    }
    // With no row left the file becomes a single line feed, the text by which the comparison below
    // knows it on a later prune.
    if (kept.empty()) {
        kept = "\n";
    }
    // A file already emptied by an earlier prune stays as it is.
    if (kept == *contents) {
        return {};
    }
    return write_file_atomic(path, kept, 0600);
}

Result<void> clear_history() {
    return clear_history_file(PV_TRY(history_path()));
}

Result<void> clear_history_file(const fs::path& path) {
    if (path_missing(path.parent_path())) {
        return {};
    }
    HistoryLock lock = PV_TRY(HistoryLock::take(path));
    remove_stale_prune_files(path);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(Error::from_errno(errno).context("remove " + display(path)));
    }
    return {};
}

Result<std::vector<HistoryRow>> read_history(uint32_t days) {
    fs::path path = PV_TRY(history_path());
    return read_history_file(path, history_cutoff(days));
}

Result<std::vector<HistoryRow>> read_history_file(const fs::path& path, uint64_t cutoff) {
    if (path_missing(path)) {
        return std::vector<HistoryRow>{};
    }
    Looseness was = Looseness::Private;
    std::string contents =
        PV_TRY(with_context(read_private_file(path, UINT64_MAX, &was), "read " + display(path)));
    note_tightened(path, was, false);
    // A prune passes over such a file in silence; a read reports it, so that the caller can tell
    // it from an empty history.
    if (!is_valid_utf8(contents)) {
        return fail(Error("the file is not valid UTF-8").context("read " + display(path)));
    }
    std::vector<HistoryRow> rows;
    for (auto line : split_lines(contents)) {
        if (auto row = parse_history_row(line, cutoff)) {
            rows.push_back(std::move(*row));
        }
    }
    return rows;
}

std::vector<HistoryRow> filter_history(std::vector<HistoryRow> rows, std::string_view query) {
    std::string needle = lowercase(trim(query));
    // A query of nothing but white space trims to nothing and keeps the rows as they are.
    if (needle.empty()) {
        return rows;
    }
    std::erase_if(rows, [&](const HistoryRow& row) {
        return lowercase(row.text).find(needle) == std::string::npos;
    });
    return rows;
}

}  // namespace parlow
