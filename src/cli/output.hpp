#pragma once

#include <cstdio>
#include <string_view>

namespace parlow::cli {

// A command's result on standard output, as given. A failed write shows up
// when the program flushes its output at exit.
inline void print_text(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// One line of a command's result on standard output.
inline void print_line(std::string_view text) {
    print_text(text);
    std::fputc('\n', stdout);
}

}  // namespace parlow::cli
