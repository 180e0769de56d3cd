#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/process.hpp"

// A second local user for the tests that need one: as root, programs are run
// as "nobody" through setpriv.
namespace parlow::test {

inline constexpr uid_t kOtherUid = 65534;

// Why the machine cannot act as another user, or "" when it can.
std::string other_user_missing();

// argv run as the other user, with its groups cleared.
std::vector<std::string> as_other_user(std::vector<std::string> argv);

// Runs argv as the other user to completion.
ProcessResult run_as_other_user(std::vector<std::string> argv);

// Opens `path` to the other user: it and every folder above it.
void open_to_others(const fs::path& path);

}  // namespace parlow::test
