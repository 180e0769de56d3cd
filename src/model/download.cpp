#include "model/download.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <set>

#include "config/log.hpp"
#include "config/paths.hpp"
#include "config/toml_read.hpp"
#include "core/decimal.hpp"
#include "core/fd.hpp"
#include "core/process.hpp"
#include "core/thread.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;

constexpr auto kMeterInterval = 500ms;
constexpr std::string_view kClosingAdvice =
    "retry; if it persists, the mirror no longer serves the bytes this build pins \u2014 "
    "report it with the output of `parlow-voice model verify`";

// curl's codes for a resumed transfer that this source will refuse on every
// run: an HTTP error (a part longer than the file), no range support, a
// resume the server would not continue.
constexpr int kCurlHttpError = 22;
constexpr int kCurlRangeError = 33;
constexpr int kCurlBadResume = 36;

// The text with its line breaks and other control characters escaped: a
// reason may quote what a server sent, and must stay on its one log line.
std::string single_line(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = next_code_point(text, pos);
        if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

bool is_lowercase_digest(std::string_view digest) {
    if (digest.size() != 64) {
        return false;
    }
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool is_allowed_source(std::string_view source, SourceRule rule) {
    if (source.starts_with("https://")) {
        return true;
    }
    if (rule != SourceRule::AllowLoopbackHttp) {
        return false;
    }
    constexpr std::string_view kLoopback = "http://127.0.0.1";
    if (!source.starts_with(kLoopback)) {
        return false;
    }
    std::string_view after = source.substr(kLoopback.size());
    return after.empty() || after.front() == ':' || after.front() == '/';
}

// Why a fetched lock cannot replace the built-in one, or nothing when it can.
std::optional<Error> lock_problem(const Lock& fetched, const Lock& builtin, SourceRule rule) {
    if (fetched.file.size() != builtin.file.size()) {
        return Error(fmt::format("it lists {} file(s), this build installs {}", fetched.file.size(),
                                 builtin.file.size()));
    }
    std::set<std::string_view> built_in_names;
    for (const LockedFile& entry : builtin.file) {
        built_in_names.insert(entry.name);
    }
    std::set<std::string_view> seen;
    for (const LockedFile& entry : fetched.file) {
        if (!seen.insert(entry.name).second) {
            return Error("it lists " + quote_text(entry.name) + " twice");
        }
        if (!built_in_names.contains(entry.name)) {
            return Error("it names " + quote_text(entry.name) +
                         ", which this build does not install");
        }
        if (!is_lowercase_digest(entry.sha256)) {
            return Error(quote_text(entry.name) + " has a malformed sha256");
        }
    }
    // The fetched lock chooses where every later byte comes from.
    if (!is_allowed_source(fetched.base, rule)) {
        return Error("base " + quote_text(fetched.base) + " is not an https address");
    }
    if (fetched.fallback_base && !is_allowed_source(*fetched.fallback_base, rule)) {
        return Error("fallback_base " + quote_text(*fetched.fallback_base) +
                     " is not an https address");
    }
    return std::nullopt;
}

std::string exit_text(const ProcessResult& result) {
    if (result.term_signal != 0) {
        return "signal: " + std::to_string(result.term_signal);
    }
    return "exit code: " + std::to_string(result.exit_code);
}

bool is_loopback_http(std::string_view address) {
    return !address.starts_with("https://") &&
           is_allowed_source(address, SourceRule::AllowLoopbackHttp);
}

// Seconds below the speed floor before curl gives up; tests shorten it.
uint64_t stall_seconds() {
    auto value = prefixed_env("DOWNLOAD_STALL_SECONDS");
    auto seconds = value ? parse_decimal(*value) : std::nullopt;
    return seconds && *seconds > 0 && *seconds <= kStallSeconds ? *seconds : kStallSeconds;
}

// Every curl run follows redirects only to https (plain http stays allowed
// from a loopback test source), only so many of them, and ends when the
// server stops sending instead of waiting on it for ever.
std::vector<std::string> curl_command(std::string_view flags, std::string_view address) {
    return {"curl",          std::string(flags),
            "--proto-redir", is_loopback_http(address) ? "=http,https" : "=https",
            "--max-redirs",  std::to_string(kMaxRedirects),
            "--speed-limit", std::to_string(kStallBytesPerSecond),
            "--speed-time",  std::to_string(stall_seconds())};
}

std::string source_of(std::string_view address) {
    return std::string(address.substr(0, address.rfind('/')));
}

void note_stall(StalledSources* stalled, const std::string& source, int exit_code) {
    if (stalled != nullptr) {
        stalled->note(source, exit_code);
    }
}

// A part file curl would write through: a link, or anything but a regular
// file of the user's with one name, is removed first.
Result<void> remove_unsafe_part(const fs::path& part) {
    struct stat info {};
    if (lstat(part.c_str(), &info) != 0) {
        return {};
    }
    if (S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1) {
        return {};
    }
    if (unlink(part.c_str()) != 0) {
        return fail_errno("remove " + display(part) + ", which is not a file of the user's");
    }
    log_line("model: removed " + display(part) + ", which was not a regular file of the user's");
    return {};
}

// One run of curl into the part file; `exit_code` receives its code when it ran.
Result<void> curl_transfer(std::string_view address, const fs::path& part, bool resume,
                           int& exit_code) {
    PV_TRY(remove_unsafe_part(part));
    ProcessOptions options;
    options.argv = curl_command("-fSL", address);
    options.argv.insert(options.argv.end(),
                        {"--retry", "3", "--retry-max-time", std::to_string(2 * stall_seconds())});
    if (resume) {
        options.argv.insert(options.argv.end(), {"--continue-at", "-"});
    }
    options.argv.insert(options.argv.end(), {"-o", part.string(), "--url", std::string(address)});
    options.stdout_mode = StreamMode::Inherit;
    options.stderr_mode = StreamMode::Inherit;
    auto result = run_process(options);
    if (!result) {
        // Only the system's reason: the runner's own context would repeat ours.
        return fail(Error(result.error().chain().back()).context("run curl"));
    }
    exit_code = result->term_signal != 0 ? -1 : result->exit_code;
    if (!result->success()) {
        return fail("curl exited with " + exit_text(*result));
    }
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

struct Sources {
    std::string base;
    std::optional<std::string> second;
    StalledSources stalled;

    bool skipped(const std::string& source) const { return stalled.contains(source); }
    void note(const std::string& source, int exit_code) { stalled.note(source, exit_code); }
};

// Fetches one file into `part` and verifies it, trying the sources in turn.
Result<void> fetch_file(const LockedFile& entry, const fs::path& part, Sources& sources) {
    std::vector<std::string> attempts;
    auto address = [&](const std::string& source) { return source + "/" + entry.name; };
    auto record = [&](const std::string& source, const Error& error) {
        attempts.push_back(source + ": " + error.format_line());
    };
    // One run from a source, remembered when it stalled; a stalled source is
    // not asked again. `code` is curl's exit code, 0 when it did not run.
    int code = 0;
    auto transfer = [&](const std::string& source, bool resume) -> Result<void> {
        code = 0;
        if (sources.skipped(source)) {
            return fail("it stopped sending earlier in this download");
        }
        auto done = curl_transfer(address(source), part, resume, code);
        sources.note(source, code);
        return done;
    };

    bool resuming = part_size(part) > 0;
    auto first = transfer(sources.base, true);
    if (!first && resuming &&
        (code == kCurlHttpError || code == kCurlRangeError || code == kCurlBadResume)) {
        // Left alone, this part would fail the same way on every later run.
        record(sources.base, first.error());
        remove_quietly(part);
        first = transfer(sources.base, false);
    }
    bool first_completed = static_cast<bool>(first);
    bool mismatch = false;
    if (first) {
        if (PV_TRY(verify_download(part, entry.sha256))) {
            return {};
        }
        attempts.push_back(sources.base + ": checksum mismatch");
        if (transfer(sources.base, false) && PV_TRY(verify_download(part, entry.sha256))) {
            return {};
        }
    } else {
        record(sources.base, first.error());
    }
    if (sources.second) {
        auto second = transfer(*sources.second, false);
        if (!second) {
            record(*sources.second, second.error());
        } else if (PV_TRY(verify_download(part, entry.sha256))) {
            return {};
        } else {
            attempts.push_back(*sources.second + ": checksum mismatch");
            mismatch = true;
        }
    }
    std::string_view reason = first_completed || mismatch
                                  ? "checksum mismatch = corrupted transfer or changed source"
                                  : "no source could be reached";
    return fail(fmt::format("{}: {} ({}). {}", entry.name, reason, fmt::join(attempts, "; "),
                            kClosingAdvice));
}

// Keeps two downloads out of one package folder: the second waits for the
// first and then finds its files in place.
class FolderLock {
  public:
    static Result<FolderLock> acquire(const fs::path& folder, const DownloadReport& report) {
        UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            return fail_errno("lock " + display(folder));
        }
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                return fail_errno("lock " + display(folder));
            }
            if (report.waiting) {
                report.waiting(folder);
            }
            while (flock(fd.get(), LOCK_EX) != 0) {
                if (errno != EINTR) {
                    return fail_errno("lock " + display(folder));
                }
            }
        }
        return FolderLock(std::move(fd));
    }

  private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing it releases the lock
};

fs::path progress_twin(const fs::path& progress) {
    return fs::path(progress).replace_extension("tmp");
}

bool write_whole(const fs::path& path, std::string_view text, bool flush) {
    auto fd = open_private_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    return fd && write_all(fd->get(), text).has_value() && (!flush || fsync(fd->get()) == 0);
}

// The files of the lock that are missing, damaged, or not files of the
// user's that only the user can write (those are replaced), checked through
// the folder's own descriptor.
Result<std::vector<const LockedFile*>> files_to_fetch(const Lock& lock, const fs::path& folder) {
    UniqueFd opened = PV_TRY(open_owned_folder(folder));
    std::vector<const LockedFile*> wanted;
    for (const LockedFile& entry : lock.file) {
        auto file = open_owned_file(opened.get(), folder, entry.name);
        if (!file || PV_TRY(sha256_of(file->get())) != entry.sha256) {
            wanted.push_back(&entry);
        }
    }
    return wanted;
}

// The sum of the announced sizes, or nothing when one file announces none.
std::optional<uint64_t> announced_total(const std::vector<const LockedFile*>& wanted,
                                        Sources& sources) {
    uint64_t total = 0;
    auto probe = [&](const std::string& source, const LockedFile& entry) {
        return sources.skipped(source)
                   ? std::nullopt
                   : probe_content_length(source + "/" + entry.name, &sources.stalled);
    };
    for (const LockedFile* entry : wanted) {
        auto size = probe(sources.base, *entry);
        if (!size && sources.second) {
            size = probe(*sources.second, *entry);
        }
        if (!size) {
            return std::nullopt;
        }
        total += *size;
    }
    return total;
}

Result<InstallResult> fetch_files(const std::vector<const LockedFile*>& wanted,
                                  const fs::path& folder, Sources& sources,
                                  const DownloadReport& report, DownloadMeter& meter) {
    InstallResult result;
    for (const LockedFile* entry : wanted) {
        if (report.fetching) {
            report.fetching(entry->name);
        }
        fs::path target = folder / entry->name;
        fs::path part = target;
        part += ".part";
        {
            std::lock_guard lock(meter.mutex);
            meter.current_part = part;
        }
        PV_TRY(fetch_file(*entry, part, sources));
        uint64_t size = part_size(part);
        {
            std::lock_guard lock(meter.mutex);
            meter.done += size;
            meter.current_part.reset();
        }
        std::error_code ec;
        fs::rename(part, target, ec);
        if (ec) {
            return fail(Error::from_errno(ec.value()));
        }
        result.files += 1;
        result.bytes += size;
    }
    return result;
}

}  // namespace

std::string stall_note(std::string_view source) {
    return "model: " + std::string(source) + " stopped sending; trying the other source";
}

void StalledSources::note(const std::string& source, int exit_code) {
    if (exit_code != kCurlTimedOut || !sources.insert(source).second) {
        return;
    }
    log_line("model: " + source + " stopped sending; not trying it again in this download");
    if (on_stall) {
        on_stall(source);
    }
}

Result<InstallResult> install_batch_model(const fs::path& folder, const DownloadReport& report) {
    return install_package(kBatchLockText, kBatchLockName, folder, report);
}

Result<InstallResult> install_streaming_model(const fs::path& folder,
                                              const DownloadReport& report) {
    return install_package(kStreamingLockText, kStreamingLockName, folder, report);
}

Result<InstallResult> install_package(std::string_view lock_text, std::string_view lock_name,
                                      const fs::path& folder, const DownloadReport& report,
                                      SourceRule rule) {
    Lock builtin = PV_TRY(parse_builtin_lock(lock_text, lock_name));
    StalledSources stalled{.on_stall = report.stalled};
    Lock lock = fetch_lock(builtin, lock_name, rule, &stalled);
    return download_model_files(lock, folder, report, std::move(stalled));
}

Lock fetch_lock(const Lock& builtin, std::string_view lock_name, SourceRule rule,
                StalledSources* stalled) {
    std::string address = builtin.base + "/" + std::string(lock_name);
    // Read from a pipe: no temporary file for anyone else to plant or swap.
    // curl's complaint is kept off the terminal: a source without a newer lock
    // is the usual case, and the log says what was kept.
    ProcessOptions options;
    options.argv = curl_command("-fsSL", address);
    // Retries only within the one time limit, so a silent source holds the
    // download up for that long at most.
    std::string limit = std::to_string(stall_seconds());
    options.argv.insert(options.argv.end(),
                        {"--retry", "2", "--retry-max-time", limit, "--max-time", limit,
                         "--max-filesize", std::to_string(kMaxLockBytes), "--url", address});
    // A server that sends without end is cut off one byte past the limit.
    options.max_output = kMaxLockBytes + 1;
    auto fetched = run_process(options);
    // 63 is curl's own refusal of an announced length above the limit.
    if (fetched && (fetched->out.size() > kMaxLockBytes || fetched->exit_code == 63)) {
        log_line("model: keeping the built-in lock, " + address +
                 " was rejected: it is larger than 1 MiB");
        return builtin;
    }
    if (!fetched || !fetched->success()) {
        log_line("model: keeping the built-in lock, " + address + " is unreachable");
        if (fetched) {
            note_stall(stalled, builtin.base, fetched->exit_code);
        }
        return builtin;
    }
    auto accepted = accept_fetched_lock(fetched->out, builtin, rule);
    if (!accepted) {
        log_line("model: keeping the built-in lock, " + address +
                 " was rejected: " + single_line(accepted.error().format_line()));
        return builtin;
    }
    return std::move(*accepted);
}

Result<Lock> accept_fetched_lock(std::string_view text, const Lock& builtin, SourceRule rule) {
    if (text.size() > kMaxLockBytes) {
        return fail("it is larger than 1 MiB");
    }
    if (!is_valid_utf8(text)) {
        return fail("it is not valid UTF-8");
    }
    auto parsed = parse_lock(text);
    if (!parsed) {
        return fail(std::move(parsed.error()).context("parse the fetched manifest"));
    }
    if (auto problem = lock_problem(*parsed, builtin, rule)) {
        return fail(std::move(*problem));
    }
    return std::move(*parsed);
}

Result<InstallResult> download_model_files(const Lock& lock, const fs::path& folder,
                                           const DownloadReport& report, StalledSources stalled) {
    // Every missing folder is made private, since the first may be the data
    // directory itself; one another user made is refused.
    PV_TRY(use_private_dir(folder));
    FolderLock folder_lock = PV_TRY(FolderLock::acquire(folder, report));
    Sources sources{lock.base, std::nullopt, std::move(stalled)};
    if (lock.fallback_base && *lock.fallback_base != lock.base) {
        sources.second = lock.fallback_base;
    }
    std::vector<const LockedFile*> wanted = PV_TRY(files_to_fetch(lock, folder));
    // The files in place match this lock: status and verify check against it from now on.
    if (wanted.empty()) {
        PV_TRY(keep_package_lock(folder, lock));
        return InstallResult{};
    }
    std::optional<uint64_t> total = announced_total(wanted, sources);

    fs::path progress = folder / kProgressFileName;
    write_download_progress(progress, 0, total.has_value(), total.value_or(0));
    DownloadMeter meter;
    meter.total_known = total.has_value();
    meter.total = total.value_or(0);
    std::atomic<bool> stop = false;
    // Without the meter the download still runs; the progress file keeps its first line.
    auto meter_thread = spawn_thread("model-meter", [&] { download_meter(progress, stop, meter); });

    auto result = fetch_files(wanted, folder, sources, report, meter);

    {
        std::lock_guard guard(meter.mutex);
        stop = true;
    }
    meter.wake.notify_all();
    if (meter_thread) {
        meter_thread->join();
    }
    remove_quietly(progress);
    remove_quietly(progress_twin(progress));
    if (result) {
        PV_TRY(keep_package_lock(folder, lock));
    }
    return result;
}

Result<void> curl_download(std::string_view address, const fs::path& part, bool resume) {
    int code = 0;
    return curl_transfer(address, part, resume, code);
}

std::optional<uint64_t> probe_content_length(std::string_view address, StalledSources* stalled) {
    ProcessOptions options;
    options.argv = curl_command("-fsSIL", address);
    options.argv.insert(options.argv.end(),
                        {"--max-time", std::to_string(std::min<uint64_t>(10, stall_seconds())),
                         "--url", std::string(address)});
    auto result = run_process(options);
    if (result) {
        note_stall(stalled, source_of(address), result->exit_code);
    }
    if (!result || !result->success()) {
        return std::nullopt;
    }
    return last_content_length(lossy_utf8(result->out));
}

std::optional<uint64_t> last_content_length(std::string_view headers) {
    std::optional<uint64_t> found;
    bool found_in_response = false;
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
        }
        return text;
    };
    while (!headers.empty()) {
        size_t end = headers.find('\n');
        std::string_view line = headers.substr(0, end);
        headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Redirects print every response; only the last one describes the file.
        if (line.starts_with("HTTP/")) {
            found.reset();
            found_in_response = false;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || found_in_response) {
            continue;
        }
        std::string_view name = trim(line.substr(0, colon));
        if (!equal_ignoring_ascii_case(name, "content-length")) {
            continue;
        }
        std::string_view value = trim(line.substr(colon + 1));
        if (value.starts_with('+')) {
            value.remove_prefix(1);
        }
        uint64_t number = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (!value.empty() && ec == std::errc() && ptr == value.data() + value.size()) {
            found = number;
            found_in_response = true;
        }
    }
    return found;
}

Result<bool> verify_download(const fs::path& part, std::string_view expected) {
    std::string digest = PV_TRY(sha256_file(part));
    if (digest == expected) {
        return true;
    }
    remove_quietly(part);
    return false;
}

uint64_t part_size(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
}

void write_download_progress(const fs::path& path, uint64_t bytes, bool total_known,
                             uint64_t total) {
    std::string line =
        total_known ? fmt::format("{} {}\n", bytes, total) : fmt::format("{} -\n", bytes);
    fs::path twin = progress_twin(path);
    if (write_whole(twin, line, true) && rename(twin.c_str(), path.c_str()) == 0) {
        return;
    }
    unlink(twin.c_str());
    write_whole(path, line, false);
}

void download_meter(const fs::path& progress, const std::atomic<bool>& stop, DownloadMeter& meter) {
    while (true) {
        uint64_t bytes = 0;
        bool total_known = false;
        uint64_t total = 0;
        {
            std::unique_lock lock(meter.mutex);
            if (meter.wake.wait_for(lock, kMeterInterval, [&] { return stop.load(); })) {
                return;
            }
            bytes = meter.done + (meter.current_part ? part_size(*meter.current_part) : 0);
            total_known = meter.total_known;
            total = meter.total;
        }
        write_download_progress(progress, bytes, total_known, total);
    }
}

}  // namespace parlow
