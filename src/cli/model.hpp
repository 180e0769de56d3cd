#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "model/lock.hpp"

// The reports of the model commands, apart from where their package comes from.
namespace parlow::cli {

// One line per file: the name padded to 52, the state padded to 8, the MiB.
std::string file_rows(const std::vector<FileCheck>& files);

// Everything `model status` prints for a package whose files were checked.
std::string model_status_text(const Lock& lock, const fs::path& dir,
                              const std::vector<FileCheck>& files);

// Fails with the number of files that are not present and the command that fetches them.
Result<void> verify_outcome(const std::vector<FileCheck>& files, std::string_view fix_command);

}  // namespace parlow::cli
