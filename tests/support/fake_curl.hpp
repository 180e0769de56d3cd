#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/support.hpp"

namespace parlow::test {

// A `curl` script first on PATH for this process and its children, recording
// its arguments and standard input and answering as told.
class FakeCurl {
  public:
    FakeCurl();
    void answer(std::string_view out, std::string_view err = "", int status = 0);
    std::vector<std::string> arguments() const;  // argv[1..] of the last run
    std::string input() const;                   // what it read on standard input
    bool input_was_null() const;                 // standard input was /dev/null
    bool ran() const;

  private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace parlow::test
