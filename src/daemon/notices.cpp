#include "daemon/notices.hpp"

#include <mutex>

#include "config/log.hpp"
#include "core/utf8.hpp"
#include "daemon/say.hpp"
#include "model/download.hpp"

namespace parlow {
namespace {

struct NotifierSlot {
    std::mutex mutex;
    std::shared_ptr<platform::Notifier> notifier;
};

// Immortal: notices may be raised while the process ends.
NotifierSlot& notifier_slot() {
    static auto* slot = new NotifierSlot;
    return *slot;
}

}  // namespace

void publish_notifier(std::shared_ptr<platform::Notifier> notifier) {
    std::lock_guard lock(notifier_slot().mutex);
    notifier_slot().notifier = std::move(notifier);
}

std::string cut_to_utf16_units(std::string_view text, size_t units) {
    size_t used = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(text, pos);
        used += cp >= 0x10000 ? 2 : 1;
        if (used > units) {
            return std::string(text.substr(0, start));
        }
    }
    return std::string(text);
}

void show_notification(std::string_view title, std::string_view body) {
    std::shared_ptr<platform::Notifier> notifier;
    {
        std::lock_guard lock(notifier_slot().mutex);
        notifier = notifier_slot().notifier;
    }
    if (notifier) {
        notifier->show(cut_to_utf16_units(title, kNoticeTitleUnits),
                       cut_to_utf16_units(body, kNoticeBodyUnits));
    }
}

void log_and_notify(std::string_view title, std::string_view body) {
    std::string line(title);
    line += ": ";
    line.append(body);
    log_line(line);
    show_notification(title, body);
}

void report_download_progress(std::string_view name) {
    say_and_log("model: fetching " + std::string(name));
}

void model_download_worker(fs::path model_dir, std::string problem, SharedStatus status,
                           bool fake_delivery) {
    say_and_log("model: downloading into " + display(model_dir));
    auto installed = install_batch_model(model_dir, report_download_progress);
    if (!installed) {
        std::string failure = installed.error().format_line();
        say_and_record("model: download failed: " + failure);
        status->update([&](DaemonStatus& s) { s.last_error = failure; });
        if (!fake_delivery) {
            log_and_notify("Parlow Voice has no model", problem);
        }
        return;
    }
    say_and_log("model: fetched " + std::to_string(installed->files) + " file(s), " +
                std::to_string(installed->bytes >> 20) + " MiB, into " + display(model_dir));
    // A newer problem than the one this download answers stays.
    status->update([&](DaemonStatus& s) {
        if (s.last_error == problem) {
            s.last_error.reset();
        }
    });
}

}  // namespace parlow
