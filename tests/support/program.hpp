#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/support.hpp"

namespace parlow::test {

// Runs the built parlow-voice as a user would, with every per-user folder
// in a temporary folder of its own.
class Program : public ::testing::Test {
  protected:
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

    ProcessResult run(const std::vector<std::string>& args) {
        return run_program("parlow-voice", args, isolated_env(dir.path()));
    }

    // The same, with the shell redirections given applied to its standard streams.
    ProcessResult run_redirected(const std::string& redirections,
                                 const std::vector<std::string>& args) {
        return run_in_shell("", {}, redirections, args);
    }

    // The same, with standard output a pipe whose reader has already gone.
    ProcessResult run_into_closed_pipe(const std::vector<std::string>& args) {
        fs::path fifo = dir / "stdout.fifo";
        fs::remove(fifo);
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opening the FIFO for reading and writing lets the write-only open
        // go through; closing the first leaves the pipe without a reader.
        return run_in_shell("exec 3<>\"$FIFO\" 4>\"$FIFO\" 3<&- && ", {{"FIFO", fifo.string()}},
                            ">&4 4>&-", args);
    }

    fs::path data_dir() const { return dir.path() / "data" / "parlow-voice"; }
    fs::path config_file() const { return dir.path() / "config" / "parlow-voice" / "config.toml"; }

    TempDir dir;

  private:
    // Runs `setup` in the shell, with `vars` in its environment, then the program.
    ProcessResult run_in_shell(const std::string& setup, const Env& vars,
                               const std::string& redirections,
                               const std::vector<std::string>& args) {
        ProcessOptions options;
        options.argv = {"sh", "-c", setup + "exec \"$0\" \"$@\" " + redirections,
                        built_program("parlow-voice").string()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = isolated_env(dir.path());
        options.env.insert(options.env.end(), vars.begin(), vars.end());
        auto result = run_process(options);
        EXPECT_TRUE(result) << result.error().format_line();
        return result ? *result : ProcessResult{};
    }
};

}  // namespace parlow::test
