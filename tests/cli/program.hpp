#pragma once

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace parlow::test {

// Runs the built parlow-voice as a user would, with every per-user folder
// in a temporary folder of its own.
class Program : public ::testing::Test {
  protected:
    ProcessResult run(const std::vector<std::string>& args) {
        return run_program("parlow-voice", args, isolated_env(dir.path()));
    }

    // The same, with the shell redirections given applied to its standard streams.
    ProcessResult run_redirected(const std::string& redirections,
                                 const std::vector<std::string>& args) {
        ProcessOptions options;
        options.argv = {"sh", "-c", "exec \"$0\" \"$@\" " + redirections,
                        built_program("parlow-voice").string()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = isolated_env(dir.path());
        auto result = run_process(options);
        EXPECT_TRUE(result) << result.error().format_line();
        return result ? *result : ProcessResult{};
    }

    fs::path data_dir() const { return dir.path() / "data" / "parlow-voice"; }
    fs::path config_file() const { return dir.path() / "config" / "parlow-voice" / "config.toml"; }

    TempDir dir;
};

}  // namespace parlow::test
