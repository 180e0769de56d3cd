#include "daemon/say.hpp"

#include <cstdio>
#include <string>

#include "config/log.hpp"

namespace parlow {
namespace {

// One write per line, so lines of several threads never interleave.
void print_error_line(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void say(std::string_view message) {
    print_error_line(message);
}

void say_and_log(std::string_view message) {
    print_error_line(message);
    log_line(message);
}

void say_and_record(std::string_view message) {
    print_error_line(message);
    write_error_log(message);
}

}  // namespace parlow
