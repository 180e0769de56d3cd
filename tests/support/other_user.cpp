/*
 * Lets a root test run programs as a second user by prefixing their argv with setpriv, and opens
 * paths so that this user can reach them.
 */
#include "support/other_user.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parlow::test {

std::string other_user_missing() {
    if (geteuid() != 0) {
        return "acting as a second user needs root";
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        return "acting as a second user needs setpriv";
    }
    return "";
}

std::vector<std::string> as_other_user(std::vector<std::string> argv) {
    std::string id = std::to_string(kOtherUid);
    std::vector<std::string> out = {"setpriv", "--reuid", id, "--regid", id, "--clear-groups"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

ProcessResult run_as_other_user(std::vector<std::string> argv) {
    ProcessOptions options;
    options.argv = as_other_user(std::move(argv));
    options.timeout = std::chrono::seconds(30);
    // A program that could not be run fails the current test but does not stop it; the caller then
    // gets a default ProcessResult.
    auto result = run_process(options);
    EXPECT_TRUE(result) << result.error().format_line();
    return result ? *result : ProcessResult{};
}

void open_to_others(const fs::path& path) {
    // For /tmp/a/b, b gets mode bits 0777 while /tmp/a and /tmp only gain search permission for
    // others. The walk ends at "/", which has no relative part.
    for (fs::path partial = path; partial.has_relative_path(); partial = partial.parent_path()) {
        struct stat info {};
        if (stat(partial.c_str(), &info) == 0) {
            chmod(partial.c_str(), info.st_mode | S_IXOTH | (partial == path ? 0777 : 0));
        }
    }
}

}  // namespace parlow::test
