#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The batch model package as the Dictation page shows it: where it is, whether
// files are missing, and the progress of a download another program runs.
namespace parlow::settings {

struct DownloadProgress {
    uint64_t bytes = 0;
    std::optional<uint64_t> total;  // nothing while the download does not know it yet

    bool operator==(const DownloadProgress&) const = default;
};

// "installed at <dir>", "incomplete at <dir>" or "missing: <reason>"; never fails.
std::string model_status();

// The progress of a download whose progress file was written within the last
// 20 seconds, or nothing.
std::optional<DownloadProgress> read_download_progress();

// The progress file's text: bytes received and the total ("-" when unknown),
// separated by white space; later pieces are ignored.
std::optional<DownloadProgress> parse_download_progress(std::string_view text);

}  // namespace parlow::settings
