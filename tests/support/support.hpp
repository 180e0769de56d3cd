#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/process.hpp"

namespace parlow::test {

// Variables to set (a value) or remove (nothing) in a child's environment.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Sets or removes environment variables for one scope and puts them back after.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& set(const std::string& name, const std::string& value);
    ScopedEnv& unset(const std::string& name);

  private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// The variables that point every per-user folder into `root`.
std::vector<std::pair<std::string, std::optional<std::string>>> isolated_env(const fs::path& root);

// Points this process's per-user folders into a temporary folder for one test.
class IsolatedHome {
  public:
    IsolatedHome();
    const fs::path& root() const { return dir_.path(); }
    fs::path data_dir() const { return root() / "data" / "parlow-voice"; }
    fs::path config_dir() const { return root() / "config" / "parlow-voice"; }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

// The built program of that name in the build folder.
fs::path built_program(std::string_view name);

// Runs a built program of this project with the environment changes given,
// with a time limit so a hung program fails the test instead of stalling it.
ProcessResult run_program(
    std::string_view name, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
    std::optional<std::string> stdin_data = std::nullopt);

// How long a test waits for something that should happen soon: long enough
// for a loaded machine, short enough that a fault fails instead of hanging.
inline constexpr std::chrono::milliseconds kEventuallyLimit = std::chrono::seconds(10);

// Whether `part` stands in `text`, and how many times (overlaps counted).
bool contains(std::string_view text, std::string_view part);
size_t count_of(std::string_view text, std::string_view part);

// Polls `check` every 10 ms until it holds or the limit passes.
bool eventually(const std::function<bool()>& check,
                std::chrono::milliseconds limit = kEventuallyLimit);

// The daemon's log in an isolated home, empty when there is none yet.
std::string log_text(const IsolatedHome& home);

// Writes a whole file, creating the folders above it.
void write_text(const fs::path& path, std::string_view contents);
std::string read_text(const fs::path& path);

}  // namespace parlow::test
