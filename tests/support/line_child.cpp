/*
 * Forks a child that runs a callback and joins it to the test with two pipes, one for each
 * direction. Both sides send text that ends in a newline, and line() collects the child's output
 * in buffer_ until a whole line is there. The destructor kills and reaps the child whether or not
 * its body has finished.
 */
#include "support/line_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace parlow::test {

LineChild::LineChild(const std::function<void(int in, const Say& say)>& body) {
    int to_child[2];
    int from_child[2];
    // When a pipe cannot be made the members stay at -1, so send() returns false and line()
    // returns "".
    if (pipe(to_child) != 0) {
        return;
    }
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // If the child kept its copy of this write end, it would not see end of file after the
        // test closes its own.
        close(to_child[1]);
        close(from_child[0]);
        int out = from_child[1];
        body(to_child[0], [out](const std::string& text) {
            std::string line = text + "\n";
            (void)!::write(out, line.data(), line.size());
        });
        // _exit() skips the exit handlers and static destructors inherited from the test process.
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    write_ = to_child[1];
    read_ = from_child[0];
}

LineChild::~LineChild() {
    if (write_ >= 0) {
        close(write_);
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) {
        close(read_);
    }
}

bool LineChild::send(const std::string& line) {
    std::string text = line + "\n";
    return write_ >= 0 && ::write(write_, text.data(), text.size()) == ssize_t(text.size());
}

// One read may bring several lines: after "a\nb\n" this returns "a", and the next call finds "b"
// in buffer_ without polling. A partial line stays buffered when the time runs out.
std::string LineChild::line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string got = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return got;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{read_, POLLIN, 0};
        if (read_ < 0 || left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return "";
        }
        char chunk[256];
        ssize_t n = ::read(read_, chunk, sizeof chunk);
        if (n <= 0) {
            return "";
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace parlow::test
