#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "daemon/status.hpp"
#include "platform/desktop.hpp"

// How the daemon speaks to the user: notices through the desktop, always
// written to the log as well, and the background model download.
namespace parlow {

inline constexpr size_t kNoticeTitleUnits = 63;
inline constexpr size_t kNoticeBodyUnits = 255;

// The desktop's notifier, published once at daemon start whether or not a
// tray icon comes; nothing withdraws it.
void publish_notifier(std::shared_ptr<platform::Notifier> notifier);

// The longest start of the text that fits in `units` UTF-16 code units,
// never splitting a character.
std::string cut_to_utf16_units(std::string_view text, size_t units);

// Shows a notice through the published notifier; does nothing before one is published.
void show_notification(std::string_view title, std::string_view body);

// "title: body" in the log, then the notice.
void log_and_notify(std::string_view title, std::string_view body);

// The download's per-file report: "model: fetching " + name.
void report_download_progress(std::string_view name);

// Body of the model-download thread: one attempt to install the batch
// package into `model_dir`, reported in the log, the error log, the status
// `last_error` and, when it fails, a notice carrying `problem` unless
// delivery is fake.
void model_download_worker(fs::path model_dir, std::string problem, SharedStatus status,
                           bool fake_delivery);

}  // namespace parlow
