/*
 * Runs a child program through posix_spawnp and polls waitpid until it ends. pid_ and exit_status_
 * together hold the state: no positive pid means nothing was started, a pid without a status means
 * running or not yet reaped, and a pid with a status means finished. wait_exit is where a child is
 * reaped and its status kept, and stop, the destructor and move assignment all end a child through
 * it.
 */
#include "support/background_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <utility>

#include "core/process.hpp"

namespace parlow::test {
namespace {

// The pointers lead into `words`, which must stay alive and unchanged until the spawn call has
// used them. The closing null marks the end of the list for exec.
std::vector<char*> c_strings(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& word : words) {
        out.push_back(word.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::expected<BackgroundProcess, int> BackgroundProcess::start(const Options& options) {
    std::vector<std::string> args = options.argv;
    std::vector<std::string> envs = environment_with(options.env);
    auto argv = c_strings(args);
    auto envp = c_strings(envs);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.close_std_fds) {
        for (int fd = 0; fd <= 2; ++fd) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
    } else {
        constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, options.out.c_str(), kWrite, 0600);
        if (options.err.empty()) {
            // Sharing descriptor 1 gives both streams one file offset, so they do not overwrite
            // each other as two separate opens of the file would. It has to follow the open of 1.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, options.err.c_str(), kWrite, 0600);
        }
    }
    BackgroundProcess process;
    int rc = posix_spawnp(&process.pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // With no valid pid, the destructor's stop leaves this object alone.
        process.pid_ = -1;
        return std::unexpected(rc);
    }
    return process;
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_status_(std::exchange(other.exit_status_, {})) {}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
        // Our own child must be reaped before its pid is overwritten, so this assignment can block
        // while it ends.
        stop(SIGTERM);
        pid_ = std::exchange(other.pid_, -1);
        exit_status_ = std::exchange(other.exit_status_, {});
    }
    return *this;
}

BackgroundProcess::~BackgroundProcess() {
    stop(SIGTERM);
}

std::optional<int> BackgroundProcess::wait_exit(std::chrono::milliseconds limit) {
    // A reaped pid may be reused by the system, so it is never waited for again.
    if (exit_status_ || !started()) {
        return exit_status_;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_status_;
        }
        // Checked after waitpid, so a limit of zero still polls once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BackgroundProcess::stop(int signal, std::chrono::milliseconds grace) {
    if (!started() || exit_status_) {
        return;
    }
    kill(pid_, signal);
    if (!wait_exit(grace)) {
        kill(pid_, SIGKILL);
        wait_exit(std::chrono::seconds(5));
    }
}

}  // namespace parlow::test
