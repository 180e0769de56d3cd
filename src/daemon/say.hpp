#pragma once

#include <string_view>

namespace parlow {

// One line on standard error.
void say(std::string_view message);

// One line on standard error and the same line in the log.
void say_and_log(std::string_view message);

// One line on standard error and in the error log (which also logs it).
void say_and_record(std::string_view message);

}  // namespace parlow
