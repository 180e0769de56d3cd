#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "model/lock.hpp"
#include "platform/desktop.hpp"
#include "protocol/wire.hpp"
#include "sherpa/runtime.hpp"

// The pieces of the doctor report, each from what was found, so that every
// branch can be shown without arranging the machine for it.
namespace parlow::cli {

std::string runtime_lines(const Result<SherpaApiRef>& runtime);
std::string batch_model_lines(const fs::path& dir, const Result<std::vector<FileCheck>>& files);
std::string streaming_model_lines(const Result<fs::path>& dir,
                                  const std::optional<Result<std::vector<FileCheck>>>& files);
std::string input_lines(const Result<std::vector<std::string>>& devices);
// Whether the window in front can be read, and what follows where it cannot.
std::string focus_text(platform::WindowTracker& windows);
// The configured chord and whether the running daemon holds it.
std::string hotkey_text(const std::string& configured, const Result<Reply>& daemon);
// What types the paste chord in this mode: the tool's name, or "none: " and why.
std::string paste_tool_line(platform::Desktop& desktop, PasteMode mode);

}  // namespace parlow::cli
