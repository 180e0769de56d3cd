/*
 * Implements the shared test helpers: throwaway folders, environment changes that undo themselves,
 * running built programs, and small text and file functions. IsolatedHome ties the first two
 * together: isolated_env lays out folders under a TempDir and lists the variables, and a ScopedEnv
 * applies them to this process. Since env_ is declared after dir_, the environment is restored
 * before the folder is removed. run_program leaves this process's environment alone and hands its
 * changes to the child instead.
 */
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace parlow::test {

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        // The deadline is looked at only after a failed check, so `check` runs at least once even
        // with a zero limit, and once more after the last sleep. A slow `check` can push the total
        // wait past the limit.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "parlow-test-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer itself, so path_ can be taken from `pattern` only
    // after the call.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the symlink test a link to a folder outside would
        // have that folder's permissions changed. The iterator yields a folder before it descends,
        // so the added rights are in place when it is opened.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void ScopedEnv::remember(const std::string& name) {
    // Only the first change of a name is recorded. If HOME is set to "a" and then "b", the second
    // call must not save "a" as the value to restore.
    if (saved_.contains(name)) {
        return;
    }
    const char* old = getenv(name.c_str());
    // Copied at once, because a later setenv may invalidate the pointer from getenv. An unset
    // variable is kept as nothing, distinct from one set to an empty string, so the destructor
    // knows to remove it.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
    return *this;
}

std::vector<std::pair<std::string, std::optional<std::string>>> isolated_env(const fs::path& root) {
    fs::create_directories(root / "home");
    fs::create_directories(root / "runtime");
    // The XDG base directory specification wants the runtime folder open to its owner alone, so
    // the mode is replaced, not added to. The config and data folders are only named here, not
    // created.
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    return {
        {"HOME", (root / "home").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"PARLOW_VOICE_CONFIG", std::nullopt},
        {"WALRUS_DICTATE_CONFIG", std::nullopt},
    };
}

IsolatedHome::IsolatedHome() {
    for (const auto& [name, value] : isolated_env(dir_.path())) {
        if (value) {
            env_.set(name, *value);
        } else {
            env_.unset(name);
        }
    }
}

fs::path built_program(std::string_view name) {
    return fs::path(PARLOW_BIN_DIR) / name;
}

ProcessResult run_program(
    std::string_view name, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
    std::optional<std::string> stdin_data) {
    ProcessOptions options;
    options.argv.push_back(built_program(name).string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = env;
    options.stdin_data = std::move(stdin_data);
    options.timeout = std::chrono::seconds(120);
    auto result = run_process(options);
    if (!result) {
        // A failed start marks the test as failed but does not end it: the caller goes on with a
        // default result. After a timeout the real result is still returned.
        ADD_FAILURE() << "could not run " << name << ": " << result.error().format_line();
        return {};
    }
    EXPECT_FALSE(result->timed_out) << name << " did not finish in time";
    return *result;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

size_t count_of(std::string_view text, std::string_view part) {
    size_t count = 0;
    // Moving on by one character is what counts overlaps: "aa" stands twice in "aaa". An empty
    // `part` matches at each position and at the end, so "abc" gives 4.
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

void write_text(const fs::path& path, std::string_view contents) {
    // A bare file name has an empty parent path, which create_directories would reject.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string log_text(const IsolatedHome& home) {
    return read_text(home.data_dir() / "log");
}

}  // namespace parlow::test
