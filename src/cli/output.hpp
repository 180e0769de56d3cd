#pragma once

#include <cstdio>
#include <string_view>

namespace parlow::cli {

// One line of a command's result on standard output. A failed write shows up
// when the program flushes its output at exit.
inline void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace parlow::cli
