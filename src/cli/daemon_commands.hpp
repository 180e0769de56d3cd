#pragma once

#include <string>
#include <vector>

#include "protocol/wire.hpp"

namespace parlow::cli {

// The lines `status` prints for a reply, each without its line end.
std::vector<std::string> status_report_lines(const Reply& reply);

}  // namespace parlow::cli
