/*
 * Runs one model download on the calling thread and mirrors its course in the log and the shared
 * status. The report callbacks speak while the install works; afterwards a failure leaves its text
 * in last_error, while success clears only an error this download accounts for.
 */
#include "daemon/download_worker.hpp"

#include "config/log.hpp"
#include "daemon/notices.hpp"
#include "daemon/say.hpp"
#include "model/download.hpp"

namespace parlow {

void report_download_progress(std::string_view name) {
    say_and_log("model: fetching " + std::string(name));
}

void model_download_worker(fs::path model_dir, std::string problem, SharedStatus status,
                           bool fake_delivery) {
    say_and_log("model: downloading into " + display(model_dir));
    // The status says when a source stalled, until the download ends.
    std::optional<std::string> stall_line;
    DownloadReport report{
        .fetching = report_download_progress,
        .waiting =
            [](const fs::path& folder) {
                say("model: another download is working in " + display(folder) +
                    "; waiting for it to finish");
            },
        .stalled =
            [&](std::string_view source) {
                std::string line = stall_note(source);
                say_and_log(line);
                status->update([&](DaemonStatus& s) { s.last_error = line; });
                // Kept outside the callback so that the success path can recognise this message in
                // last_error; a later stall replaces it, so only the latest line is matched.
                stall_line = line;
            },
    };
    auto installed = install_batch_model(model_dir, report);
    if (!installed) {
        std::string failure = installed.error().format_line();
        say_and_record("model: download failed: " + failure);
        // Set even when delivery is fake; only the notice depends on that flag.
        status->update([&](DaemonStatus& s) { s.last_error = failure; });
        if (!fake_delivery) {
            log_and_notify("Parlow Voice has no model", problem);
        }
        return;
    }
    // The shift gives whole MiB, rounded down: 5,000,000 bytes print as 4 MiB.
    say_and_log("model: fetched " + std::to_string(installed->files) + " file(s), " +
                std::to_string(installed->bytes >> 20) + " MiB, into " + display(model_dir));
    // A newer problem than the one this download answers stays.
    status->update([&](DaemonStatus& s) {
        if (s.last_error == problem || (stall_line && s.last_error == stall_line)) {
            s.last_error.reset();
        }
    });
}

}  // namespace parlow
