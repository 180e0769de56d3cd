#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "model/lock.hpp"

namespace parlow {

// The configured decoder threads, clamped to 1..16.
int32_t decoder_thread_count(int32_t configured);

// What is wrong with a batch package from its check, or nothing.
std::optional<std::string> model_problem(const fs::path& model_dir,
                                         const Result<std::vector<FileCheck>>& check);

// The daemon's secret for this run: 64 random bits and the process id, as
// 32 lowercase hexadecimal digits.
Result<std::string> make_token();

}  // namespace parlow
