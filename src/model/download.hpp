#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "model/lock.hpp"

// Installing a model package: a newer lock from the package's source, then
// every missing or damaged file fetched with curl, resumed, verified and
// tried from the second source, with a progress file for other programs.
namespace parlow {

// What one install fetched; both are 0 when everything was in place.
struct InstallResult {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// What an install tells while it works; the caller renders it. Either may be empty.
struct DownloadReport {
    // A file's name, just before that file is fetched.
    std::function<void(std::string_view name)> fetching = nullptr;
    // Another download holds the folder; this one waits for it to finish.
    std::function<void(const fs::path& folder)> waiting = nullptr;
    // A source stopped sending; the rest of the download does without it.
    std::function<void(std::string_view source)> stalled = nullptr;
};

// The sources a fetched lock may name. Plain HTTP on the loopback address is
// for tests, which serve packages from a server of their own.
enum class SourceRule { HttpsOnly, AllowLoopbackHttp };

inline constexpr std::string_view kProgressFileName = "download-progress";

inline constexpr int kMaxRedirects = 5;
// A transfer slower than this for kStallSeconds has stalled and ends; the
// part file resumes on the next attempt. Retries start only within twice that
// time, so a stalled source is given up within 90 s in all.
inline constexpr int kStallBytesPerSecond = 1024;
inline constexpr int kStallSeconds = 30;
// curl's code for a transfer that timed out or stalled.
inline constexpr int kCurlTimedOut = 28;

// What the user is told when a source stops sending.
std::string stall_note(std::string_view source);

// The sources that stalled during one install; each is skipped from then on,
// so a silent source costs its wait once, not once per file.
struct StalledSources {
    std::set<std::string> sources{};
    std::function<void(std::string_view source)> on_stall = nullptr;

    bool contains(const std::string& source) const { return sources.contains(source); }
    // Remembers a source whose curl run ended with `exit_code`, when it timed out.
    void note(const std::string& source, int exit_code);
};

Result<InstallResult> install_batch_model(const fs::path& folder, const DownloadReport& report);
Result<InstallResult> install_streaming_model(const fs::path& folder, const DownloadReport& report);

// The install behind both: the built-in lock text and its file name.
Result<InstallResult> install_package(std::string_view lock_text, std::string_view lock_name,
                                      const fs::path& folder, const DownloadReport& report,
                                      SourceRule rule = SourceRule::HttpsOnly);

// The lock to download with: a newer one from the built-in lock's source when
// it passes every check, else a copy of the built-in one. Never fails; what it
// keeps and why goes to the log.
Lock fetch_lock(const Lock& builtin, std::string_view lock_name,
                SourceRule rule = SourceRule::HttpsOnly, StalledSources* stalled = nullptr);

// A lock a source sent, when it passes every check against the built-in one.
Result<Lock> accept_fetched_lock(std::string_view text, const Lock& builtin, SourceRule rule);

Result<InstallResult> download_model_files(const Lock& lock, const fs::path& folder,
                                           const DownloadReport& report,
                                           StalledSources stalled = {});

// One transfer into `part`, continuing its bytes when `resume` is set.
Result<void> curl_download(std::string_view address, const fs::path& part, bool resume);

// The length the source announces for an address, when it announces one; a
// source that does not answer in time joins `stalled`.
std::optional<uint64_t> probe_content_length(std::string_view address,
                                             StalledSources* stalled = nullptr);

// The Content-Length of the last response in curl's printed headers.
std::optional<uint64_t> last_content_length(std::string_view headers);

// Whether the part's digest is the expected one; a part that is not is deleted.
Result<bool> verify_download(const fs::path& part, std::string_view expected);

// The file's size, 0 when it cannot be read.
uint64_t part_size(const fs::path& path);

// Replaces the progress file with "BYTES TOTAL\n" or "BYTES -\n"; never fails.
void write_download_progress(const fs::path& path, uint64_t bytes, bool total_known,
                             uint64_t total);

// Shared by the downloading thread and the meter thread.
struct DownloadMeter {
    std::mutex mutex;
    std::condition_variable wake;  // ends the meter's sleep once the stop flag is set
    bool total_known = false;
    uint64_t total = 0;
    std::optional<fs::path> current_part;
    uint64_t done = 0;
};

// The body of the model-meter thread: rewrites the progress file twice a
// second until `stop` is set.
void download_meter(const fs::path& progress, const std::atomic<bool>& stop, DownloadMeter& meter);

}  // namespace parlow
