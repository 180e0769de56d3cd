#pragma once

#include <string_view>

#include "core/stdio.hpp"

namespace parlow::cli {

// A command's result on standard output, as given. A closed pipe ends the
// program quietly; any other failed write shows up when it flushes at exit.
inline void print_text(std::string_view text) {
    write_stdout(text);
}

// One line of a command's result on standard output.
inline void print_line(std::string_view text) {
    print_text(text);
    print_text("\n");
}

}  // namespace parlow::cli
