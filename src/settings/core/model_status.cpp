#include "settings/core/model_status.hpp"

#include <sys/stat.h>

#include <ctime>
#include <vector>

#include "core/decimal.hpp"
#include "core/fs.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "model/download.hpp"
#include "model/lock.hpp"

namespace parlow::settings {
namespace {

// A progress file older than this belongs to a download that has ended.
constexpr int64_t kRecentNanoseconds = 20'000'000'000;

int64_t nanoseconds(const timespec& time) {
    return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::optional<uint64_t> progress_number(std::string_view piece) {
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
    }
    return parse_decimal(piece);
}

// The first pieces of the text between runs of Unicode white space.
std::vector<std::string_view> first_pieces(std::string_view text, size_t wanted) {
    std::vector<std::string_view> pieces;
    size_t start = std::string_view::npos;
    size_t at = 0;
    while (at < text.size() && pieces.size() < wanted) {
        size_t here = at;
        bool space = is_white_space(next_code_point(text, at));
        if (space && start != std::string_view::npos) {
            pieces.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos && pieces.size() < wanted) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

}  // namespace

std::string model_status() {
    auto dir = batch_model_dir();
    if (!dir) {
        return "missing: " + dir.error().outermost();
    }
    auto lock = batch_lock();
    bool complete = lock.has_value();
    if (lock) {
        for (const LockedFile& file : lock->file) {
            struct stat info {};
            if (stat((*dir / file.name).c_str(), &info) != 0) {
                complete = false;
                break;
            }
        }
    }
    return (complete ? "installed at " : "incomplete at ") + display(*dir);
}

std::optional<DownloadProgress> parse_download_progress(std::string_view text) {
    std::vector<std::string_view> pieces = first_pieces(text, 2);
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    auto bytes = progress_number(pieces[0]);
    if (!bytes) {
        return std::nullopt;
    }
    if (pieces[1] == "-") {
        return DownloadProgress{*bytes, std::nullopt};
    }
    auto total = progress_number(pieces[1]);
    if (!total) {
        return std::nullopt;
    }
    return DownloadProgress{*bytes, *total};
}

std::optional<DownloadProgress> read_download_progress() {
    auto dir = batch_model_dir();
    if (!dir) {
        return std::nullopt;
    }
    fs::path path = *dir / kProgressFileName;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (nanoseconds(now) - nanoseconds(info.st_mtim) > kRecentNanoseconds) {
        return std::nullopt;
    }
    auto text = read_file(path);
    if (!text || !is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return parse_download_progress(*text);
}

}  // namespace parlow::settings
