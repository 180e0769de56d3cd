#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"

// The settings-request file: the page ("settings", "text" or "history") the
// settings window is to open on, written by the daemon before it starts or
// wakes the settings program, which reads and removes it.
namespace parlow {

inline constexpr std::string_view kSettingsRequestFile = "settings-request";

// "settings-request" in the Local data directory.
Result<fs::path> settings_request_path();

// Writes `page` as the whole file, its folder created when missing. The
// failure carries only the system's reason.
Result<void> write_settings_request(const fs::path& path, std::string_view page);

}  // namespace parlow
