#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

// A forked child that talks with the test in lines, for work that must run
// in a process of its own (as another user, say). It is killed when this
// goes.
namespace parlow::test {

class LineChild {
  public:
    // Writes one line to the test.
    using Say = std::function<void(const std::string&)>;
    // The child runs `body` with the end it reads the test's lines from, and
    // ends when it returns.
    explicit LineChild(const std::function<void(int in, const Say& say)>& body);
    ~LineChild();
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // Sends `line` and a newline to the child.
    bool send(const std::string& line);
    // The child's next line within `limit`, or "" without one.
    std::string line(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    int write_ = -1;
    int read_ = -1;
    std::string buffer_;
};

}  // namespace parlow::test
