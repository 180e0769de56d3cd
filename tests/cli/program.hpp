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

    fs::path data_dir() const { return dir.path() / "data" / "parlow-voice"; }
    fs::path config_file() const { return dir.path() / "config" / "parlow-voice" / "config.toml"; }

    TempDir dir;
};

}  // namespace parlow::test
