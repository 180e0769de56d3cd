#pragma once

#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "daemon/status.hpp"

// The daemon's background model download, reported on standard error, in
// the log and, when it fails, as a notice.
namespace parlow {

// The download's per-file report: "model: fetching " + name.
void report_download_progress(std::string_view name);

// Body of the model-download thread: one attempt to install the batch
// package into `model_dir`, reported in the log, the error log, the status
// `last_error` and, when it fails, a notice carrying `problem` unless
// delivery is fake.
void model_download_worker(fs::path model_dir, std::string problem, SharedStatus status,
                           bool fake_delivery);

}  // namespace parlow
