#include "config/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "config/paths.hpp"
#include "core/fd.hpp"

namespace parlow {
namespace {

uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// Size of the file, or nothing when it cannot be read.
std::optional<uint64_t> size_of(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(info.st_size);
}

std::string stamped(std::string_view message) {
    std::string line = "[" + format_utc_time(now_seconds()) + "] ";
    line.append(message);
    line += '\n';
    return line;
}

// The error log goes only into a folder that is the user's own and that no
// one else can write into, and never through a link planted there.
bool folder_is_private(const fs::path& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string error_log_header() {
    auto exe = current_exe();
    std::string path = exe ? exe->string() : "unknown executable";
    return std::string("parlow-voice ") + PARLOW_VERSION + " \u00b7 linux x86_64 \u00b7 " + path +
           "\n";
}

// The log's note of a folder or file made private, or "" when it already was.
std::string tightened_note(const fs::path& path, Looseness was, bool folder) {
    if (was == Looseness::Private) {
        return "";
    }
    std::string could =
        was == Looseness::Writable ? (folder ? "write into it" : "write to it") : "read it";
    return "made " + display(path) + " private (" + (folder ? "0700" : "0600") +
           "): group or others could " + could;
}

}  // namespace

fs::path build_source_dir() {
    return fs::path(PARLOW_SOURCE_DIR);
}

void log_line(std::string_view message) {
    auto dir = data_dir(DataScope::Local);
    if (!dir) {
        return;
    }
    auto was = create_private_dir(*dir, Privacy::OwnerOnly);
    if (!was) {
        return;
    }
    fs::path path = *dir / kLogName;
    if (auto size = size_of(path); size && *size > kLogRotateBytes) {
        rotate_file(path);
    }
    Looseness log_was = Looseness::Private;
    auto fd = open_private_file(path, O_WRONLY | O_APPEND | O_CREAT, &log_was);
    if (!fd) {
        return;
    }
    std::string text;
    for (const std::string& note :
         {tightened_note(*dir, *was, true), tightened_note(path, log_was, false)}) {
        if (!note.empty()) {
            text += stamped(note);
        }
    }
    text += stamped(message);
    // One write per line, on a descriptor opened for appending, keeps lines
    // whole when several threads or processes log at once; a failed write is
    // dropped, as every other failure here.
    (void)write_all(fd->get(), text);
}

Result<void> use_private_dir(const fs::path& dir) {
    note_tightened(dir, PV_TRY(create_private_dir(dir, Privacy::OwnerOnly)), true);
    return {};
}

void note_tightened(const fs::path& path, Looseness was, bool folder) {
    if (std::string note = tightened_note(path, was, folder); !note.empty()) {
        log_line(note);
    }
}

Result<UniqueFd> use_private_file(const fs::path& path, int flags) {
    Looseness was = Looseness::Private;
    UniqueFd fd = PV_TRY(open_private_file(path, flags, &was));
    note_tightened(path, was, false);
    return fd;
}

void tighten_private_file(const fs::path& path) {
    if (!path_missing(path)) {
        (void)use_private_file(path, O_RDONLY);
    }
}

void write_error_log(std::string_view message) {
    write_error_log_in(build_source_dir(), message);
}

void write_error_log_in(const fs::path& folder, std::string_view message) {
    log_line(message);
    if (!folder_is_private(folder)) {
        return;
    }
    fs::path path = folder / kErrorLogName;
    auto size = size_of(path);
    bool fresh = !size;
    if (size && *size > kErrorLogRotateBytes) {
        rotate_file(path);
        fresh = true;
    }
    auto fd = open_private_file(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd) {
        return;
    }
    std::string text = fresh ? error_log_header() : std::string();
    text += stamped(message);
    (void)write_all(fd->get(), text);
}

void rotate_file(const fs::path& path) {
    fs::path rotated = path;
    rotated += ".1";
    std::rename(path.c_str(), rotated.c_str());
}

std::string format_utc_time(uint64_t seconds) {
    uint64_t days = seconds / 86'400;
    uint64_t rest = seconds % 86'400;
    // Civil date from a day count, with eras of 400 years starting on 1 March of year 0.
    uint64_t z = days + 719'468;
    uint64_t era = z / 146'097;
    uint64_t doe = z - era * 146'097;
    uint64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    uint64_t year = yoe + era * 400;
    uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    uint64_t mp = (5 * doy + 2) / 153;
    uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) {
        ++year;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04llu-%02llu-%02llu %02llu:%02llu",
                  static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                  static_cast<unsigned long long>(day),
                  static_cast<unsigned long long>(rest / 3'600),
                  static_cast<unsigned long long>(rest % 3'600 / 60));
    return text;
}

}  // namespace parlow
